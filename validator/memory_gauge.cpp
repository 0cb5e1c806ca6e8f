// This build's gauge of the memory the process holds, for the cycles check:
// decided here, where the build is known, and handed to the check.
#include "validator/check.h"

#include "os/guarded_memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLG_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLG_UNDER_ASAN 1
#endif
#if !defined(PLG_UNDER_ASAN) && !defined(_WIN32)
#include <dlfcn.h>
#endif
#if defined(PLG_UNDER_ASAN)
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, which
// not every compiler ships).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define PLG_HAVE_MEMCHECK_H 1
#endif
#endif

namespace validate {

namespace {

#if PLG_HAVE_MEMCHECK_H
// Under valgrind (validate --memcheck) the mappings are valgrind's and its
// heap is not malloc's: memcheck's own count of the heap's blocks, after a
// quick scan, whatever they are reachable from.
std::size_t memcheck_heap_in_use() {
    unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
    VALGRIND_DO_QUICK_LEAK_CHECK;
    VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
    return std::size_t(leaked + dubious + reachable + suppressed);
}
#endif

} // namespace

memory_gauge build_memory_gauge() {
#if PLG_HAVE_MEMCHECK_H
    if (RUNNING_ON_VALGRIND) return {"heap in use", memcheck_heap_in_use};
#endif
#if defined(PLG_UNDER_ASAN)
    return {"heap in use", [] { return std::size_t(__sanitizer_get_current_allocated_bytes()); }};
#else
#if !defined(_WIN32)
    // A sanitizer's run-time preloaded for a plug-in built with one
    // (plg_add_plugin's SANITIZE): its quarantine and shadow grow the
    // mappings whatever the plug-in does, so its own count is the gauge.
    using count_fn = std::size_t (*)();
    static const auto preloaded = reinterpret_cast<count_fn>(
        dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes"));
    if (preloaded != nullptr) return {"heap in use", [] { return preloaded(); }};
#endif
    return {"memory held", [] { return os::held_bytes(); }};
#endif
}

} // namespace validate
