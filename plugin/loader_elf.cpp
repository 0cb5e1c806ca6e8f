// ELF shared objects have no loader notification with a result: the attach
// logic runs from a load-time constructor, and a refusal leaves the module
// unregistered (a host sees that and unloads it).
#include "attach.h"

// Unique to each shared object; it serves as the module's instance handle.
extern "C" void* __dso_handle;

namespace {

__attribute__((constructor)) void on_load() {
    attach_notify(&__dso_handle, loader_reason::process_attach);
}

__attribute__((destructor)) void on_unload() {
    attach_notify(&__dso_handle, loader_reason::process_detach);
}

} // namespace
