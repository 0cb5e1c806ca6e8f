/* @NAME@: a sub-menu plug-in of the plg host interface (plg.h) that keeps
 * its switch in the host's settings through the class library.
 *
 * It registers with the class library while it is loaded, as a plug-in on
 * the device does, reads the switch at plg_valid and plg_init, paints one
 * button into the host's sub-menu, dark while the switch is off and lit while
 * it is on, and flips and stores the switch when a tap on the button is
 * released. */
#include <stdint.h>
#include <string.h>

#include "classlib_app.h"
#include "classlib_module.h"
#include "plg.h"

/* Where the reference host's sub-menu lies on the canvas: the tap that
 * plg_submenu_up gets at (x, y) is canvas pixel (x + SUBMENU_X, y + SUBMENU_Y). */
#ifdef PLG_SUBMENU_X
#define SUBMENU_X PLG_SUBMENU_X
#define SUBMENU_Y PLG_SUBMENU_Y
#else
#define SUBMENU_X 0
#define SUBMENU_Y 730
#endif

/* The button in sub-menu coordinates: a tap with 20 <= x < 60 and
 * 20 <= y < 40 hits it. */
enum { button_x = 20, button_y = 20, button_w = 40, button_h = 20 };

/* The setting: section "plugin_@NAME@", entry "enable". */
static const char16_t section[] = u"plugin_@NAME@";
static const char16_t entry[] = u"enable";

static const host_context* context;
static int enabled;
static cl_ext_module registration;

static void load_setting(void) {
    /* The application object is the host's: ask for it afresh every time. */
    cl_app* app = cl_current_app();
    if (app != NULL) enabled = cl_app_get_profile_int(app, section, entry, 0) != 0;
}

/* Zero when the class library refuses the module, which refuses the load. */
static int attach(void* instance) {
    if (cl_ext_module_init(&registration, instance) == 0) return 0;
    cl_ext_link_create(&registration, 0); /* the class library owns it from here on */
    return 1;
}

static void detach(void) { cl_ext_module_term(&registration, 1); }

/* How the system's loader tells the module that it was loaded or unloaded.
 * An ELF constructor cannot refuse the load: a refused registration leaves
 * the module unregistered, which a host sees. */
#if defined(_WIN32)
int __stdcall DllMain(void* instance, unsigned long reason, void* reserved);
int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
    enum { process_detach = 0, process_attach = 1 };
    (void)reserved;
    if (reason == process_attach) return attach(instance);
    if (reason == process_detach) detach();
    return 1;
}
#else
extern void* __dso_handle; /* one per shared object: the instance handle */
__attribute__((constructor)) static void on_load(void) { (void)attach(&__dso_handle); }
__attribute__((destructor)) static void on_unload(void) { detach(); }
#endif

PLG_EXPORT int32_t plg_valid(void) {
    load_setting();
    return 3;
}

PLG_EXPORT int32_t plg_init(host_context* new_context) {
    context = new_context;
    load_setting();
    return 1;
}

PLG_EXPORT const char* plg_info(void) { return PLG_DISPLAY_NAME; }

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    if (context == NULL) return;
    /* Only these two fields, read afresh each time; the address is not
     * aligned for its width on 64-bit builds, so copy it out. */
    int32_t canvas_bytes;
    unsigned char* pixels;
    memcpy(&canvas_bytes, (const char*)context + PLG_CONTEXT_CANVAS_BYTES_OFFSET,
           sizeof canvas_bytes);
    memcpy(&pixels, (const char*)context + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    if (pixels == NULL || canvas_bytes <= 0) return;
    const unsigned char shade = enabled ? 0xff : 0x30;
    for (int y = SUBMENU_Y + button_y; y < SUBMENU_Y + button_y + button_h; ++y) {
        for (int x = SUBMENU_X + button_x; x < SUBMENU_X + button_x + button_w; ++x) {
            /* Rows bottom row first, 3 bytes a pixel; nothing at or past
             * canvas_bytes. */
            const long at = (long)(PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3 + x * 3;
            if (at < 0 || at + 3 > canvas_bytes) continue;
            memset(pixels + at, shade, 3);
        }
    }
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < button_x || x >= button_x + button_w || y < button_y || y >= button_y + button_h)
        return 0; /* a miss changes nothing */
    enabled = !enabled;
    cl_app* app = cl_current_app();
    if (app != NULL) cl_app_write_profile_int(app, section, entry, enabled);
    return 2; /* a hit: the host paints the sub-menu again */
}
