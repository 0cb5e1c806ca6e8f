/* A plug-in of the plg.h host interface in plain C, and nothing else: it
 * paints a 20 x 20 square into the host's sub-menu and has no button. */
#include <stdint.h>

#include "plg.h"
#include "plg_canvas.h"

static const host_context* context;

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
    /* 10 pixels into the sub-menu; blue, green, red. Clipped to the canvas
     * and to canvas_bytes. */
    plg_canvas_fill(&canvas, PLG_SUBMENU_X + 10, PLG_SUBMENU_Y + 10, 20, 20, 0x40, 0x80, 0xff);
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    return PLG_TAP_MISS; /* no button: every tap is a miss */
}
