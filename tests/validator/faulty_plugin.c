/*
 * Plug-ins with a fault that shows only on some hosts, or only to a tool that
 * looks for it: plain C, a 10 x 10 square in the canvas's top-left corner,
 * white or black after an odd number of taps on it (as tests/host/plain_plugin.c),
 * and one fault each, chosen by a definition:
 *
 *   FAULTY_INT_POINTER  keeps the record's address in 32 bits: right on a
 *                       32-bit host, a fault where the record lies above 4 GiB
 *   FAULTY_PRINTS_AT_LOAD    prints a line on standard output while it loads
 *   FAULTY_PRINTS_IN_PAINT   prints a line on standard error in every paint
 *   FAULTY_READS_AT_LOAD     reads a setting while it loads (a static initialiser)
 *   FAULTY_INPUT_AT_LOAD     opens the game input while it loads
 *   FAULTY_UNINITIALISED     paints bytes of the heap it never wrote
 *   FAULTY_MISALIGNED        a 32-bit store at an odd canvas address
 *   FAULTY_HEAP_OVERRUN      a write one byte past a block of its heap
 *   FAULTY_STDCALL           entry points that pop their arguments (32-bit
 *                            x86), declared without plg.h as an author might
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(FAULTY_READS_AT_LOAD)
#include "classlib_app.h"
#endif
#if defined(FAULTY_INPUT_AT_LOAD)
#include "gx.h"
#endif

#if defined(FAULTY_STDCALL)
/* The interface's layout, as an author without plg.h might write it. */
#define PLG_CONTEXT_CANVAS_BYTES_OFFSET 828
#define PLG_CONTEXT_CANVAS_PIXELS_OFFSET 836
#define PLG_CANVAS_WIDTH 240
#define PLG_CANVAS_HEIGHT 1050
typedef struct host_context host_context;
#if defined(_WIN32) && !defined(_WIN64)
#define ENTRY __declspec(dllexport) __stdcall
#elif defined(_WIN32)
#define ENTRY __declspec(dllexport)
#else
#define ENTRY __attribute__((visibility("default")))
#endif
#else
#include "plg.h"
#define ENTRY PLG_EXPORT
#endif

#if defined(FAULTY_INT_POINTER)
static uint32_t context_bits;
#define CONTEXT ((const unsigned char*)(uintptr_t)context_bits)
#else
static host_context* context;
#define CONTEXT ((const unsigned char*)context)
#endif
static int32_t taps;

#if defined(FAULTY_PRINTS_AT_LOAD) || defined(FAULTY_READS_AT_LOAD) || defined(FAULTY_INPUT_AT_LOAD)
__attribute__((constructor)) static void at_load(void) {
#if defined(FAULTY_PRINTS_AT_LOAD)
    puts("plug-in loaded");
    fflush(stdout);
#endif
#if defined(FAULTY_READS_AT_LOAD)
    cl_app* app = cl_current_app();
    if (app != NULL) taps = cl_app_get_profile_int(app, u"faulty", u"taps", 0);
#endif
#if defined(FAULTY_INPUT_AT_LOAD)
    GXOpenInput();
#endif
}
#endif
#if defined(FAULTY_INPUT_AT_LOAD)
__attribute__((destructor)) static void at_unload(void) {
    GXCloseInput();
}
#endif

ENTRY int32_t plg_valid(void) {
    return 3;
}

ENTRY int32_t plg_init(host_context* record) {
#if defined(FAULTY_INT_POINTER)
    context_bits = (uint32_t)(uintptr_t)record;
#else
    context = record;
#endif
    return 1;
}

ENTRY const char* plg_info(void) {
    return "Faulty";
}

ENTRY void plg_destroy(void) {}

ENTRY void plg_update_submenu(void) {
    if (CONTEXT == NULL) return;
#if defined(FAULTY_PRINTS_IN_PAINT)
    fputs("painting\n", stderr);
#endif
    int32_t bytes;
    unsigned char* pixels;
    memcpy(&bytes, CONTEXT + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    memcpy(&pixels, CONTEXT + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    unsigned char row_bytes[30];
    memset(row_bytes, (taps & 1) != 0 ? 0 : 255, sizeof row_bytes);
#if defined(FAULTY_UNINITIALISED)
    /* One pixel of a buffer that was allocated and never written. */
    unsigned char* scratch = malloc(sizeof row_bytes);
    if (scratch == NULL) return;
    memcpy(row_bytes + 12, scratch + 12, 3);
    free(scratch);
#endif
#if defined(FAULTY_MISALIGNED)
    /* Where x86 does not mind and the device's ARM core faults. */
    if (bytes >= 8) *(volatile uint32_t*)(pixels + 1) = 0xffffffffu;
#endif
#if defined(FAULTY_HEAP_OVERRUN)
    volatile unsigned char* block = malloc(16);
    if (block == NULL) return;
    block[16] = 1;
    free((void*)block);
#endif
    for (int32_t y = 0; y < 10; ++y) {
        /* Rows are stored bottom row first. */
        const int32_t row = (PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3;
        for (int32_t i = 0; i < 30; ++i)
            if (row + i < bytes) pixels[row + i] = row_bytes[i];
    }
}

ENTRY int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < 0 || x >= 10 || y < 0 || y >= 10) return 0;
    ++taps;
    return 2;
}
