/* A plug-in of the plg.h host interface in plain C, and nothing else: it
 * paints a 20 x 20 square into the host's canvas and has no button. */
#include <stdint.h>
#include <string.h>

#include "plg.h"

static const host_context* context;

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
    /* x 10..29, y 10..29 from the top; rows are stored bottom row first,
     * 3 bytes a pixel (B, G, R). Nothing at or past canvas_bytes. */
    for (int y = 10; y < 30; ++y) {
        for (int x = 10; x < 30; ++x) {
            const long at = (long)(PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3 + x * 3;
            if (at + 3 > canvas_bytes) continue;
            pixels[at + 0] = 0x40; /* blue */
            pixels[at + 1] = 0x80; /* green */
            pixels[at + 2] = 0xff; /* red */
        }
    }
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    (void)x;
    (void)y;
    return 0; /* no button: every tap is a miss */
}
