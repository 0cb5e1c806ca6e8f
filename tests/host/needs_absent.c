/* A plug-in that imports a DLL no search finds (needs_absent_dep.dll, built
 * into a folder of its own): its load fails with the loader's "module not
 * found", which plghost must complete with the DLL's name. */
#include <stdint.h>

#define PLG_EXPORT __declspec(dllexport)
#include "plg.h"

__declspec(dllimport) int absent_dep_value(void);

PLG_EXPORT int32_t plg_valid(void) { return absent_dep_value(); }
PLG_EXPORT int32_t plg_init(host_context* context) {
    (void)context;
    return 1;
}
PLG_EXPORT const char* plg_info(void) { return "needs absent"; }
PLG_EXPORT void plg_destroy(void) {}
PLG_EXPORT void plg_update_submenu(void) {}
PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    return 0;
}
