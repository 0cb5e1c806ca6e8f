/* @NAME@: a sub-menu plug-in of the plg host interface (plg.h).
 *
 * It paints one button into the host's sub-menu, dark while its switch is
 * off and lit while it is on, and flips the switch when a tap on the button
 * is released. The switch lives only as long as the plug-in is loaded. */
#include <stdint.h>

#include "plg.h"
#include "plg_canvas.h"

/* The button in sub-menu coordinates (what plg_submenu_up gets): a tap with
 * 20 <= x < 60 and 20 <= y < 40 hits it. */
enum { button_x = 20, button_y = 20, button_w = 40, button_h = 20 };

static const host_context* context;
static int enabled;

PLG_EXPORT int32_t plg_valid(void) { return PLG_VALID_YES; }

PLG_EXPORT int32_t plg_init(host_context* new_context) {
    context = new_context;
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
    return PLG_TAP_HIT; /* the host paints the sub-menu again */
}
