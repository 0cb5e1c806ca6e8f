/*
 * A plug-in of the host interface and nothing more: plain C, the six entry
 * points, no class library, no settings, no game input. A host must load it
 * and run every call. It paints a 10 x 10 square in the canvas's top-left
 * corner, white, or black after an odd number of taps on it.
 */
#include <stdlib.h>
#include <string.h>
#if defined(PLAIN_END_IN_INIT) && !defined(_WIN32)
#include <unistd.h>
#endif

#include "plg.h"

#if defined(PLAIN_END_AT_LOAD)
/* Ends the host's process while it loads the plug-in, with status 0. */
#if defined(_WIN32)
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) exit(0);
    return TRUE;
}
#else
__attribute__((constructor)) static void end_at_load(void) {
    exit(0);
}
#endif
#endif

static host_context* context;
static int32_t taps;

PLG_EXPORT int32_t plg_valid(void) {
    return 3;
}

PLG_EXPORT int32_t plg_init(host_context* record) {
#if defined(PLAIN_END_IN_INIT)
    /* Ends the host's process at once, with a status of its own. */
    _exit(7);
#endif
    context = record;
    return 1;
}

PLG_EXPORT const char* plg_info(void) {
    return "Plain C";
}

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    if (context == NULL) return;
    const unsigned char* record = (const unsigned char*)context;
    int32_t bytes;
    unsigned char* pixels;
    memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    for (int32_t y = 0; y < 10; ++y) {
        /* Rows are stored bottom row first. */
        const int32_t row = (PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3;
        for (int32_t i = 0; i < 30; ++i)
            if (row + i < bytes) pixels[row + i] = (taps & 1) != 0 ? 0 : 255;
    }
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < 0 || x >= 10 || y < 0 || y >= 10) return 0;
    ++taps;
    return 2;
}
