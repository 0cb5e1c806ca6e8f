// The address-space limit of a child that reads or loads a plug-in without
// running its calls (plghost info's child, the checks that read the file
// only): a hostile file then costs at most this much, whatever a bug in a
// reader would make of it.
#include "validator/children.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <sys/resource.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLG_CHILD_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLG_CHILD_UNDER_ASAN 1
#endif

namespace validate {

void limit_child_memory() {
#if !defined(_WIN32) && !defined(PLG_CHILD_UNDER_ASAN)
    // The address sanitizer's shadow memory alone reserves terabytes of
    // address space, so its builds go without. Under qemu-user the limit is the
    // emulator's to ignore, and it does.
    // A sanitizer's run-time preloaded into this plghost, for a plug-in built
    // with one, reserves the same: it is seen by its symbols.
    if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < child_address_space) return;
    limit.rlim_cur = child_address_space;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

} // namespace validate
