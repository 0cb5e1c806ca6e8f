/* A plug-in of the host interface that crashes (a store through a null
 * pointer, SIGSEGV) in plg_init (crash_in_init.plg) or while its library is
 * loaded (crash_at_load.plg), for the view's tests of what it says then. */
#include <stdint.h>

#include "plg.h"

#define EXPORT __attribute__((visibility("default")))

static int* volatile nowhere;

/* A real fault, not the sanitizers' report of one (the asan preset). */
__attribute__((no_sanitize("undefined"))) static void crash(void) { *nowhere = 1; }

#if defined(CRASH_AT_LOAD)
__attribute__((constructor)) static void at_load(void) { crash(); }
#endif

EXPORT int32_t plg_valid(void) { return 3; }
EXPORT int32_t plg_init(host_context* context) {
    (void)context;
#if defined(CRASH_IN_INIT)
    crash();
#endif
    return 1;
}
EXPORT const char* plg_info(void) { return "Crashes"; }
EXPORT void plg_destroy(void) {}
EXPORT void plg_update_submenu(void) {}
EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    return 0;
}
