// The module's own address, which the ELF loader glue hands the class library
// as the module's instance. The C run-time's start files define it elsewhere;
// the ARMv4 plug-in links none of them (they are ARMv5TE code, with bx).
extern "C" {
__attribute__((visibility("hidden"))) void* __dso_handle = &__dso_handle;
}
