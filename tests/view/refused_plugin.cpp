// A plug-in of the host interface that the class library refuses: on load it
// asks the class library to fail the next registration and then registers,
// as a build would whose extension-module initialisation fails. The view's
// tests load it at start and as a rebuild.
#include <cstdint>

#include "classlib_module.h"
#include "plg.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

cl_ext_module registration{};

__attribute__((constructor)) void attach() {
    cl_ext_fail_next_init(1);
    cl_ext_module_init(&registration, &registration);
}

} // namespace

EXPORT std::int32_t plg_valid(void) { return 3; }
EXPORT std::int32_t plg_init(host_context*) { return 1; }
EXPORT const char* plg_info(void) { return "Refused"; }
EXPORT void plg_destroy(void) {}
EXPORT void plg_update_submenu(void) {}
EXPORT std::int32_t plg_submenu_up(std::int32_t, std::int32_t) { return 0; }
