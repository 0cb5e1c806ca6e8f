#include "classlib_app.h"
#include "daz_uvazivad.h"
#include "gx.h"
#include "state.h"

std::int32_t capture_enabled = 0;

namespace {

using daz_uvazivad::setting_entry;
using daz_uvazivad::setting_section;

// The application object is the host's and may come and go: look it up for
// every access. Without one there is nothing stored.
std::int32_t read_capture_setting() {
    cl_app* app = cl_current_app();
    return app != nullptr ? cl_app_get_profile_int(app, setting_section, setting_entry, 0) : 0;
}

void write_capture_setting(std::int32_t value) {
    if (cl_app* app = cl_current_app()) {
        cl_app_write_profile_int(app, setting_section, setting_entry, value);
    }
}

} // namespace

void load_capture_setting() {
    const std::int32_t value = read_capture_setting();
    capture_enabled = value;
    if (value != 0) GXOpenInput();
}

// The state changes before the game-input call and is stored after it, on
// every toggle, whatever either call returns.
void toggle_capture() {
    if (capture_enabled != 0) {
        capture_enabled = 0;
        GXCloseInput();
    } else {
        capture_enabled = 1;
        GXOpenInput();
    }
    write_capture_setting(capture_enabled);
}
