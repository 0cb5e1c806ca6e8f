/* plg_canvas.h from C: every operation against a model that clips by asking,
 * for each destination pixel, whether it and its source pixel lie inside
 * their canvases and buffers; over a table of rectangles inside, across each
 * edge, far outside, empty, and against buffers shorter than their canvas.
 * The buffers have bytes past their stated length, which must stay as they
 * were. */
#include "plg_canvas.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Both canvases hold three bytes a pixel, so the destination takes 60 bytes and the source 36. The
   SLACK bytes follow the stated pixels in each array. */
enum { DST_W = 5, DST_H = 4, SRC_W = 4, SRC_H = 3, SLACK = 16 };
enum op { COPY, BLEND, GREY, FILL };

struct rect_case {
    const char* name;
    enum op op;
    /* GREY and FILL ignore this. For BLEND it is cast back to int32_t at the call, so (uint32_t)-1
       arrives as mode -1. */
    uint32_t code; /* rop or blend mode */
    int32_t x, y, w, h, src_x, src_y;
    /* These change only the length the canvas states. The arrays keep their full size, so a write
       past a short length lands in memory the test owns and shows as a differing byte. */
    int32_t dst_bytes, src_bytes; /* 0: the whole canvas */
};

/* Short lengths end inside a pixel on purpose of the clipping rule: DST_W * 3 * 2 + 4 is 34 bytes,
   which is two rows of 15, one whole pixel and one byte over. That last byte must stay as it was. */
static const struct rect_case cases[] = {
    {"copy inside", COPY, PLG_ROP_SRCCOPY, 1, 1, 2, 2, 1, 0, 0, 0},
    {"copy the whole source", COPY, PLG_ROP_SRCCOPY, 0, 0, SRC_W, SRC_H, 0, 0, 0, 0},
    {"copy inverted", COPY, PLG_ROP_NOTSRCCOPY, 0, 1, 3, 2, 1, 1, 0, 0},
    {"copy and", COPY, PLG_ROP_SRCAND, 2, 0, 2, 3, 0, 0, 0, 0},
    {"copy past the right edge: no wrap", COPY, PLG_ROP_SRCCOPY, 3, 0, 4, 2, 0, 0, 0, 0},
    {"copy past the source's right edge", COPY, PLG_ROP_SRCCOPY, 0, 0, 4, 1, 2, 0, 0, 0},
    {"copy past the bottom", COPY, PLG_ROP_SRCCOPY, 0, 2, 2, 5, 0, 0, 0, 0},
    {"copy from left of both", COPY, PLG_ROP_SRCCOPY, -2, 0, 4, 2, 0, 0, 0, 0},
    {"copy from left of the source", COPY, PLG_ROP_SRCCOPY, 1, 0, 3, 3, -1, 0, 0, 0},
    {"copy from above the source", COPY, PLG_ROP_SRCCOPY, 1, 1, 2, 3, 0, -1, 0, 0},
    {"copy all of 32 bits wide", COPY, PLG_ROP_SRCCOPY, -1000, -1000, INT32_MAX, INT32_MAX,
     -1000, -1000, 0, 0},
    {"copy ending left of the canvas", COPY, PLG_ROP_SRCCOPY, INT32_MIN, 0, INT32_MAX, 2, 0, 0,
     0, 0},
    {"copy starting past the canvas", COPY, PLG_ROP_SRCCOPY, INT32_MAX, INT32_MAX, INT32_MAX,
     INT32_MAX, 0, 0, 0, 0},
    {"copy far source", COPY, PLG_ROP_SRCCOPY, 0, 0, 2, 2, INT32_MIN, INT32_MAX, 0, 0},
    {"copy empty", COPY, PLG_ROP_SRCCOPY, 1, 1, 0, 2, 0, 0, 0, 0},
    {"copy inverted rectangle", COPY, PLG_ROP_SRCCOPY, 1, 1, -2, 2, 0, 0, 0, 0},
    {"copy unknown code", COPY, 0x00660046u, 0, 0, 2, 2, 0, 0, 0, 0},
    {"copy into a short buffer", COPY, PLG_ROP_SRCCOPY, 0, 0, 4, 3, 0, 0, DST_W * 3 * 2 + 4, 0},
    {"copy from a short buffer", COPY, PLG_ROP_SRCCOPY, 0, 0, 4, 3, 0, 0, 0, SRC_W * 3 + 5},
    {"blend multiply", BLEND, PLG_BLEND_MULTIPLY, 1, 0, 3, 3, 0, 0, 0, 0},
    {"blend screen past the corner", BLEND, PLG_BLEND_SCREEN, 3, 2, 5, 5, 0, 0, 0, 0},
    {"blend unknown mode", BLEND, 12, 0, 0, 2, 2, 0, 0, 0, 0},
    {"blend negative mode", BLEND, (uint32_t)-1, 0, 0, 2, 2, 0, 0, 0, 0},
    {"grey inside", GREY, 0, 1, 1, 3, 2, 0, 0, 0, 0},
    {"grey past every edge", GREY, 0, -3, -3, 20, 20, 0, 0, 0, 0},
    {"grey a short buffer", GREY, 0, 0, 0, DST_W, DST_H, 0, 0, DST_W * 3 + 2, 0},
    {"fill inside", FILL, 0, 2, 1, 2, 2, 0, 0, 0, 0},
    {"fill past the right edge", FILL, 0, 4, 0, 3, 1, 0, 0, 0, 0},
    {"fill a short buffer", FILL, 0, 0, 0, DST_W, DST_H, 0, 0, DST_W * 3 * 3 - 1, 0},
    {"fill empty", FILL, 0, 0, 0, 5, 0, 0, 0, 0, 0},
};

/* Three different values, so that channels written in the wrong order show up. */
static uint8_t fill_b = 0x11, fill_g = 0x22, fill_r = 0x33;

/* Works out one channel of a result. An unknown code or mode gives back the destination byte,
   which is how the model says "no change". */
static uint8_t combine(const struct rect_case* c, uint8_t d, uint8_t s) {
    if (c->op == COPY) {
        switch (c->code) {
        case PLG_ROP_SRCCOPY: return s;
        case PLG_ROP_NOTSRCCOPY: return (uint8_t)(255 - s);
        case PLG_ROP_SRCAND: return (uint8_t)(d & s);
        default: return d;
        }
    }
    /* The arithmetic is in int and divisions truncate: with d = 200 and s = 100, multiply gives
       20000 / 255 = 78 and screen gives 200 + 5500 / 255 = 221. Neither can leave 0..255, so the
       casts lose nothing. */
    switch (c->code) {
    case PLG_BLEND_MULTIPLY: return (uint8_t)(d * s / 255);
    case PLG_BLEND_SCREEN: return (uint8_t)(d + s * (255 - d) / 255);
    default: return d;
    }
}

/* Offset of pixel (x, y) of a bottom-up canvas, or -1 when its three bytes
 * are not all inside. */
static long offset(int64_t x, int64_t y, int32_t width, int32_t height, int32_t bytes) {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    /* Row 0 is the top one and lies last in memory: on the 5 x 4 destination, pixel (0, 0) is at
       (0 + 5 * 3) * 3 = 45 and pixel (0, 3) at 0. */
    const int64_t at = (x + (int64_t)width * (height - 1 - y)) * 3;
    /* A pixel cut by the end of the buffer counts as outside: with 44 bytes, the pixel at 42 would
       need 45. */
    return at + 3 <= bytes ? (long)at : -1;
}

static void model(const struct rect_case* c, uint8_t* dst, int32_t dst_bytes, const uint8_t* src,
                  int32_t src_bytes) {
    /* Walks the canvas and not the rectangle, so a rectangle INT32_MAX wide still costs 20 steps. */
    for (int64_t py = 0; py < DST_H; ++py) {
        for (int64_t px = 0; px < DST_W; ++px) {
            /* Position inside the rectangle, in 64 bits because px - INT32_MIN does not fit in 32.
               A zero or negative w or h lets no pixel through the test below. */
            const int64_t i = px - c->x, j = py - c->y;
            if (i < 0 || j < 0 || i >= c->w || j >= c->h) continue;
            const long d = offset(px, py, DST_W, DST_H, dst_bytes);
            if (d < 0) continue;
            if (c->op == GREY) {
                /* The sum is an int of at most 765, and the mean is truncated. The first pixel of
                   run_case()'s pattern, 1, 8, 15, becomes 8, 8, 8. */
                const uint8_t mean = (uint8_t)((dst[d] + dst[d + 1] + dst[d + 2]) / 3);
                memset(dst + d, mean, 3);
            } else if (c->op == FILL) {
                dst[d] = fill_b, dst[d + 1] = fill_g, dst[d + 2] = fill_r;
            } else {
                /* The source is clipped pixel by pixel too: where it has no pixel, the destination
                   keeps its own. */
                const long s = offset(c->src_x + i, c->src_y + j, SRC_W, SRC_H, src_bytes);
                if (s < 0) continue;
                if (c->code == PLG_BLEND_MULTIPLY || c->code == PLG_BLEND_SCREEN ||
                    c->op == COPY) {
                    for (int k = 0; k < 3; ++k) dst[d + k] = combine(c, dst[d + k], src[s + k]);
                }
            }
        }
    }
}

/* Values wrap at 256. The steps passed in are odd, so no value comes back within 256 bytes and a
   pixel taken from the wrong place differs from the right one. */
static void pattern(uint8_t* bytes, size_t n, unsigned step, unsigned base) {
    for (size_t i = 0; i < n; ++i) bytes[i] = (uint8_t)(base + step * i);
}

/* Runs one case through the library and the model from the same starting bytes. Returns 1 at the
   first differing byte, 0 when all agree. */
static int run_case(const struct rect_case* c) {
    uint8_t dst[DST_W * DST_H * 3 + SLACK], expected[sizeof dst], src[SRC_W * SRC_H * 3 + SLACK];
    pattern(dst, sizeof dst, 7, 1);
    pattern(src, sizeof src, 13, 100);
    memcpy(expected, dst, sizeof dst);
    const plg_canvas d = {dst, c->dst_bytes ? c->dst_bytes : DST_W * DST_H * 3, DST_W, DST_H};
    const plg_canvas s = {src, c->src_bytes ? c->src_bytes : SRC_W * SRC_H * 3, SRC_W, SRC_H};
    /* Takes the lengths from the canvases themselves, so model and library clip against the same
       numbers. */
    model(c, expected, d.bytes, src, s.bytes);
    switch (c->op) {
    case COPY: plg_canvas_copy(&d, c->x, c->y, c->w, c->h, &s, c->src_x, c->src_y, c->code); break;
    case BLEND:
        plg_canvas_blend(&d, c->x, c->y, c->w, c->h, &s, c->src_x, c->src_y, (int32_t)c->code);
        break;
    case GREY: plg_canvas_grey(&d, c->x, c->y, c->w, c->h); break;
    case FILL: plg_canvas_fill(&d, c->x, c->y, c->w, c->h, fill_b, fill_g, fill_r); break;
    }
    /* Covers the whole array, slack included, so a write past the canvas is caught as well. */
    for (size_t i = 0; i < sizeof dst; ++i) {
        if (dst[i] != expected[i]) {
            /* Undoes offset(): byte 47 is in pixel 15 of the buffer, which is column 0 of row 4 -
               1 - 3 = 0. */
            printf("%s: byte %u (pixel %u, %u) is %u, not %u\n", c->name, (unsigned)i,
                   (unsigned)(i / 3 % DST_W), (unsigned)(DST_H - 1 - i / 3 / DST_W),
                   (unsigned)dst[i], (unsigned)expected[i]);
            return 1;
        }
    }
    return 0;
}

/* Source and destination the same buffer, overlapping: each row left to
 * right, so a copy one pixel to the right repeats the first pixel. */
static int overlap(void) {
    uint8_t px[DST_W * 3];
    pattern(px, sizeof px, 5, 9);
    const plg_canvas c = {px, (int32_t)sizeof px, DST_W, 1};
    uint8_t first[3];
    /* Saved before the call, as the expected value for pixels 1 to 3. */
    memcpy(first, px, 3);
    plg_canvas_copy(&c, 1, 0, 3, 1, &c, 0, 0, PLG_ROP_SRCCOPY);
    /* Pixel 2 is the first to tell the orders apart: a copy that behaved like memmove would put
       the old pixel 1 there. */
    for (int i = 1; i <= 3; ++i) {
        if (memcmp(px + 3 * i, first, 3) != 0) {
            printf("overlapping copy: pixel %d is not the first pixel\n", i);
            return 1;
        }
    }
    return 0;
}

/* What cannot be worked on is left alone, without a crash. */
static int unusable(void) {
    uint8_t px[12] = {0};
    const plg_canvas good = {px, 12, 2, 2};
    const plg_canvas no_pixels = {NULL, 12, 2, 2};
    const plg_canvas no_bytes = {px, 0, 2, 2};
    const plg_canvas no_width = {px, 12, 0, 2};
    /* Each entry lacks one thing: the canvas itself, its pixels, its length or its width. */
    const plg_canvas* bad[] = {NULL, &no_pixels, &no_bytes, &no_width};
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        /* Inverting zeros would give 255, so a write through this call cannot go unnoticed. */
        plg_canvas_copy(bad[i], 0, 0, 2, 2, &good, 0, 0, PLG_ROP_NOTSRCCOPY);
        /* The unusable canvas as source: the good destination must stay unchanged too. */
        plg_canvas_copy(&good, 0, 0, 2, 2, bad[i], 0, 0, PLG_ROP_NOTSRCCOPY);
        plg_canvas_blend(bad[i], 0, 0, 2, 2, &good, 0, 0, PLG_BLEND_SCREEN_INVERTED);
        plg_canvas_blend(&good, 0, 0, 2, 2, bad[i], 0, 0, PLG_BLEND_SCREEN_INVERTED);
        plg_canvas_grey(bad[i], 0, 0, 2, 2);
        plg_canvas_fill(bad[i], 0, 0, 2, 2, 1, 2, 3);
    }
    /* One check is enough, since every canvas here that has pixels points at px. */
    for (size_t i = 0; i < sizeof px; ++i) {
        if (px[i] != 0) {
            printf("an unusable canvas changed byte %u\n", (unsigned)i);
            return 1;
        }
    }
    return 0;
}

/* The host's canvas from a record laid out as plg.h says. */
static int from_context(void) {
    unsigned char record[PLG_CONTEXT_MIN_SIZE];
    uint8_t pixels[30];
    /* Filler for the rest of the record, so a field read from the wrong offset does not yield the
       expected value. */
    memset(record, 0xa5, sizeof record);
    int failed = 0;
    /* bytes in the record, pixels present, expected result */
    static const struct {
        int32_t bytes;
        int with_pixels, result;
    } forms[] = {{30, 1, 1}, {0, 1, 0}, {-5, 1, 0}, {30, 0, 0}};
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        uint8_t* address = forms[i].with_pixels ? pixels : NULL;
        /* Copied bytewise, because the record is a plain byte array with no alignment promised for
           its fields. */
        memcpy(record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &forms[i].bytes, sizeof forms[i].bytes);
        memcpy(record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &address, sizeof address);
        /* Starts out filled in, so a refused record passes only if the call itself clears pixels
           and bytes. */
        plg_canvas c = {pixels, 1, 1, 1};
        const int result = plg_canvas_from_context((const host_context*)record, &c);
        /* On success the size must come from the PLG_CANVAS constants, replacing the 1 x 1 set
           above. */
        const int right = forms[i].result
                              ? c.pixels == pixels && c.bytes == forms[i].bytes &&
                                    c.width == PLG_CANVAS_WIDTH && c.height == PLG_CANVAS_HEIGHT
                              : c.pixels == NULL && c.bytes == 0;
        if (result != forms[i].result || !right) {
            printf("plg_canvas_from_context, form %u: %d\n", (unsigned)i, result);
            failed = 1;
        }
    }
    plg_canvas c = {pixels, 1, 1, 1};
    if (plg_canvas_from_context(NULL, &c) != 0 || c.pixels != NULL) {
        printf("plg_canvas_from_context(NULL) gave a canvas\n");
        failed = 1;
    }
    /* With no canvas to clear either, the call must still return 0. */
    return failed | (plg_canvas_from_context(NULL, NULL) != 0);
}

int main(void) {
    int failed = 0;
    /* The |= keeps going after a failure, so one run reports each failing case and the exit status
       is still 1. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) failed |= run_case(&cases[i]);
    failed |= overlap();
    failed |= unusable();
    failed |= from_context();
    return failed;
}
