/* @NAME@: a sub-menu plug-in of the plg host interface (plg.h).
 *
 * It paints one button into the host's sub-menu, dark while its switch is
 * off and lit while it is on, and flips the switch when a tap on the button
 * is released. The switch lives only as long as the plug-in is loaded. */
#include <stdint.h>
#include <string.h>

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

static const host_context* context;
static int enabled;

PLG_EXPORT int32_t plg_valid(void) { return 3; }

PLG_EXPORT int32_t plg_init(host_context* new_context) {
    context = new_context;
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
    return 2; /* a hit: the host paints the sub-menu again */
}
