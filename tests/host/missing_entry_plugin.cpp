// A plug-in that lacks plg_submenu_up: a host must name what is missing.
#include "plg.h"

extern "C" {
PLG_EXPORT int32_t plg_valid(void) {
    return 3;
}
PLG_EXPORT int32_t plg_init(host_context*) {
    return 1;
}
PLG_EXPORT const char* plg_info(void) {
    return "incomplete";
}
PLG_EXPORT void plg_destroy(void) {}
PLG_EXPORT void plg_update_submenu(void) {}
}
