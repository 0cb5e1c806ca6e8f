/* @NAME@: a sub-menu plug-in of the plg host interface (plg.h) that keeps
 * its switch in the host's settings through the class library.
 *
 * It registers with the class library while it is loaded, as a plug-in on
 * the device does, reads the switch at plg_valid and plg_init, paints one
 * button into the host's sub-menu, dark while the switch is off and lit while
 * it is on, and flips and stores the switch when a tap on the button is
 * released. */
#include <stddef.h>
#include <stdint.h>

#include "classlib_app.h"
#include "classlib_module.h"
#include "plg.h"
#include "plg_canvas.h"

/* The button in sub-menu coordinates (what plg_submenu_up gets): a tap with
 * 20 <= x < 60 and 20 <= y < 40 hits it. */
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
    return PLG_VALID_YES;
}

PLG_EXPORT int32_t plg_init(host_context* new_context) {
    context = new_context;
    load_setting();
    return PLG_INIT_DONE;
}

PLG_EXPORT const char* plg_info(void) { return PLG_DISPLAY_NAME; }

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    /* The canvas's two fields, read afresh each time: the host may move it. */
    plg_canvas canvas;
    if (!plg_canvas_from_context(context, &canvas)) return;
    /* Where the host puts the sub-menu on the canvas, so that what is painted
     * is where the taps land. Clipped to the canvas and to canvas_bytes. */
    const unsigned char shade = enabled ? 0xff : 0x30;
    plg_canvas_fill(&canvas, PLG_SUBMENU_X + button_x, PLG_SUBMENU_Y + button_y, button_w, button_h,
                    shade, shade, shade);
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < button_x || x >= button_x + button_w || y < button_y || y >= button_y + button_h)
        return PLG_TAP_MISS; /* a miss changes nothing */
    enabled = !enabled;
    cl_app* app = cl_current_app();
    if (app != NULL) cl_app_write_profile_int(app, section, entry, enabled);
    return PLG_TAP_HIT; /* the host paints the sub-menu again */
}
