// ARMv5TE code that an ARMv4 core cannot run, for the code check's own test:
// bx (a return), blx (a call through a pointer), clz, ldrd and strd, pld and
// a DSP multiply.
#include <cstdint>

extern "C" {

int fixture_clz(unsigned v) {
    return __builtin_clz(v | 1);
}
void fixture_copy64(std::uint64_t* d, const std::uint64_t* s) {
    __builtin_prefetch(s + 64);
    *d = *s;
}
int fixture_call(int (*f)(int), int v) {
    return f(v) + 1;
}
int fixture_smulbb(short a, short b) {
    return int(a) * int(b);
}
}
