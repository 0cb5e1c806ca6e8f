/*
 * Correct plug-ins unlike DAZ_UVAZIVAD.plg: one source, built into several by
 * definitions (CMakeLists.txt beside it names each), every one keeping the
 * rules of plg.h and differing in what the interface leaves to a plug-in.
 *
 *   CORPUS_STATES=N       each button's state runs 0, 1, ... N-1, 0 on hits (2)
 *   CORPUS_STORE=S        where the state is kept: 0 in memory alone, 1 one
 *                         setting of a section of its own (the default), 2 a
 *                         setting in a section the host shares, 3 several
 *                         settings (one a bit)
 *   CORPUS_BUTTONS=K      K buttons, each with a state of its own (1)
 *   CORPUS_BUTTON_X, _Y   the first button's top-left corner, in sub-menu
 *                         coordinates (20, 40); the others lie to its right
 *   CORPUS_NEVER_HITS     every tap misses
 *   CORPUS_PAINTS_NOTHING a paint leaves the canvas as it was
 *   CORPUS_COUNTS_TAPS    the state is a count of hits, kept in memory, that
 *                         wraps only at 256
 *
 * A paint fills each button with its state's colour and copies a strip of
 * the canvas from above the button into its lower half, inverted in odd
 * states: it depends on the canvas and the state, and painting twice gives
 * what painting once did.
 */
#include <stdint.h>
#include <string.h>
#include <uchar.h>

#include "classlib_app.h"
#include "plg.h"

#ifndef CORPUS_STATES
#define CORPUS_STATES 2
#endif
#if defined(CORPUS_COUNTS_TAPS)
#undef CORPUS_STORE
#define CORPUS_STORE 0
#elif !defined(CORPUS_STORE)
#define CORPUS_STORE 1
#endif
#ifndef CORPUS_BUTTONS
#define CORPUS_BUTTONS 1
#endif
#ifndef CORPUS_BUTTON_X
#define CORPUS_BUTTON_X 20
#endif
#ifndef CORPUS_BUTTON_Y
#define CORPUS_BUTTON_Y 40
#endif
#ifndef CORPUS_NAME
#define CORPUS_NAME "corpus plug-in"
#endif

#if defined(CORPUS_NEVER_HITS)
enum { takes_taps = 0 };
#else
enum { takes_taps = 1 };
#endif
#if defined(CORPUS_PAINTS_NOTHING)
enum { paints = 0 };
#else
enum { paints = 1 };
#endif

enum { button_w = 30, button_h = 16, button_gap = 40, strip = 8 };

static host_context* context;
static int32_t state[CORPUS_BUTTONS];

#if CORPUS_STORE == 1
static const char16_t section[] = u"corpus_plugin";
#elif CORPUS_STORE >= 2
static const char16_t section[] = u"Shared";
#endif

#if CORPUS_STORE != 0
/* The entry of button b (and of its bit, with several settings). */
static void entry_name(char16_t* out, int b, int bit) {
    static const char16_t stem[] = u"corpus.state";
    memcpy(out, stem, sizeof stem);
    size_t n = sizeof stem / sizeof stem[0] - 1;
    out[n++] = (char16_t)(u'0' + b);
    if (bit >= 0) out[n++] = (char16_t)(u'a' + bit);
    out[n] = 0;
}

static void load_state(void) {
    cl_app* app = cl_current_app();
    char16_t entry[24];
    for (int b = 0; b < CORPUS_BUTTONS; ++b) {
        int32_t v = 0;
#if CORPUS_STORE == 3
        for (int bit = 0; bit < 3; ++bit) {
            entry_name(entry, b, bit);
            if (app != NULL && cl_app_get_profile_int(app, section, entry, 0) != 0) v |= 1 << bit;
        }
#else
        entry_name(entry, b, -1);
        v = app != NULL ? cl_app_get_profile_int(app, section, entry, 0) : 0;
#endif
        state[b] = v >= 0 && v < CORPUS_STATES ? v : 0;
    }
}

static void store_state(int b) {
    cl_app* app = cl_current_app();
    char16_t entry[24];
    if (app == NULL) return;
#if CORPUS_STORE == 3
    for (int bit = 0; bit < 3; ++bit) {
        entry_name(entry, b, bit);
        cl_app_write_profile_int(app, section, entry, (state[b] >> bit) & 1);
    }
#else
    entry_name(entry, b, -1);
    cl_app_write_profile_int(app, section, entry, state[b]);
#endif
}
#else
static void load_state(void) {}
static void store_state(int b) {
    (void)b;
}
#endif

PLG_EXPORT int32_t plg_valid(void) {
    return PLG_VALID_YES;
}

PLG_EXPORT int32_t plg_init(host_context* record) {
    context = record;
    load_state();
    return PLG_INIT_DONE;
}

PLG_EXPORT const char* plg_info(void) {
    return CORPUS_NAME;
}

PLG_EXPORT void plg_destroy(void) {}

/* Pixel (x, y)'s first byte, or -1 when any of its bytes lies at or past
 * bytes. */
static long pixel_at(int x, int y, int32_t bytes) {
    const long at = ((long)x + (long)PLG_CANVAS_WIDTH * (PLG_CANVAS_HEIGHT - 1 - y)) * 3;
    return at >= 0 && at + 3 <= (long)bytes ? at : -1;
}

static void paint_button(uint8_t* pixels, int32_t bytes, int b) {
    const int x0 = CORPUS_BUTTON_X + PLG_SUBMENU_X + b * button_gap;
    const int y0 = CORPUS_BUTTON_Y + PLG_SUBMENU_Y;
    const uint8_t shade = (uint8_t)(0x20 + 0x35 * (state[b] % 5) + state[b] / 5);
    for (int y = y0; y < y0 + button_h; ++y)
        for (int x = x0; x < x0 + button_w; ++x) {
            const long at = pixel_at(x, y, bytes);
            if (at < 0) continue;
            if (y < y0 + button_h / 2) {
                pixels[at] = shade;
                pixels[at + 1] = (uint8_t)(0xFF - shade);
                pixels[at + 2] = (uint8_t)(b * 0x40);
            } else {
                /* From the strip above the button, which no paint changes. */
                const long from = pixel_at(x, y0 - strip - button_h + (y - y0), bytes);
                if (from < 0) continue;
                for (int c = 0; c < 3; ++c)
                    pixels[at + c] = (uint8_t)(pixels[from + c] ^ (state[b] % 2 ? 0xFF : 0));
            }
        }
}

PLG_EXPORT void plg_update_submenu(void) {
    if (context == NULL) return;
    const unsigned char* record = (const unsigned char*)context;
    int32_t bytes;
    uint8_t* pixels;
    memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    for (int b = 0; paints && b < CORPUS_BUTTONS; ++b) paint_button(pixels, bytes, b);
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    for (int b = 0; takes_taps && b < CORPUS_BUTTONS; ++b) {
        /* In 64 bits: the host may pass any 32-bit value. */
        const int64_t left = CORPUS_BUTTON_X + (int64_t)b * button_gap;
        if (x < left || x >= left + button_w || y < CORPUS_BUTTON_Y ||
            (int64_t)y >= (int64_t)CORPUS_BUTTON_Y + button_h)
            continue;
#if defined(CORPUS_COUNTS_TAPS)
        state[b] = (state[b] + 1) % 256;
#else
        state[b] = (state[b] + 1) % CORPUS_STATES;
#endif
        store_state(b);
        return PLG_TAP_HIT;
    }
    return PLG_TAP_MISS;
}
