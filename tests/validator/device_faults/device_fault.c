/*
 * A plug-in of the host interface with one fault that only the device shows,
 * chosen by a definition:
 *   FAULT_MISALIGNED  the paint stores a 32-bit word at canvas byte 33 (an
 *                     odd address): the device's core faults, a desktop's
 *                     and qemu's do not;
 *   FAULT_FLOAT       the paint scales the canvas's first bytes in float
 *                     arithmetic: on a core without an FPU, calls into the
 *                     compiler's soft-float helpers, linked into the plug-in.
 * Otherwise it is correct: it paints a 10 x 10 square whose shade a tap on
 * it changes.
 */
#include <stdint.h>
#include <string.h>

#include "plg.h"

static host_context* context;
static int32_t taps;

PLG_EXPORT int32_t plg_valid(void) {
    return 3;
}

PLG_EXPORT int32_t plg_init(host_context* record) {
    context = record;
    return 1;
}

PLG_EXPORT const char* plg_info(void) {
    return "Device fault";
}

PLG_EXPORT void plg_destroy(void) {}

#if defined(FAULT_FLOAT)
/* Not inlined, so that the finding names a function of the plug-in's own. */
__attribute__((noinline)) static void scale(unsigned char* pixels, int32_t count, float by) {
    for (int32_t i = 0; i < count; ++i) pixels[i] = (unsigned char)((float)pixels[i] * by);
}
#endif

PLG_EXPORT void plg_update_submenu(void) {
    if (context == NULL) return;
    const unsigned char* record = (const unsigned char*)context;
    int32_t bytes;
    unsigned char* pixels;
    memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    const unsigned char shade = (taps & 1) != 0 ? 64 : 192;
    for (int32_t y = 0; y < 10; ++y) {
        /* Rows are stored bottom row first. */
        const int32_t row = (PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3;
        for (int32_t i = 0; i < 30; ++i)
            if (row + i < bytes) pixels[row + i] = shade;
    }
#if defined(FAULT_MISALIGNED)
    /* The fault: a word store at an odd address. */
    if (bytes >= 37) *(volatile uint32_t*)(void*)(pixels + 33) = 0x01020304u * (uint32_t)shade;
#endif
#if defined(FAULT_FLOAT)
    if (bytes >= 16) scale(pixels, 16, 0.5f + (float)(taps & 3));
#endif
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < 0 || x >= 10 || y < 0 || y >= 10) return 0;
    ++taps;
    return 2;
}
