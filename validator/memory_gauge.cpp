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

namespace validate {

memory_gauge build_memory_gauge() {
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
