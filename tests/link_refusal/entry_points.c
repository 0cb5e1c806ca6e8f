/* A plug-in whose entry points a case leaves out or misspells: OMIT_DESTROY
 * drops plg_destroy, MISSPELL_SUBMENU_UP names plg_submenu_up
 * plg_submenu_upp. With neither, it is complete and links. */
#include "plg.h"

PLG_EXPORT int32_t plg_valid(void) { return 3; }
PLG_EXPORT int32_t plg_init(host_context* context) {
    (void)context;
    return 1;
}
PLG_EXPORT const char* plg_info(void) { return "link refusal"; }
#ifndef OMIT_DESTROY
PLG_EXPORT void plg_destroy(void) {}
#endif
PLG_EXPORT void plg_update_submenu(void) {}
#ifdef MISSPELL_SUBMENU_UP
PLG_EXPORT int32_t plg_submenu_upp(int32_t x, int32_t y);
PLG_EXPORT int32_t plg_submenu_upp(int32_t x, int32_t y) {
#else
PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
#endif
    (void)x;
    (void)y;
    return 0;
}
