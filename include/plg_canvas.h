/*
 * The canvas operations of the plg SDK (plg::raster, pkg-config plg-raster),
 * callable from C and C++: copy, blend and grey rectangles of a 24-bit,
 * bottom-up pixel buffer such as the host's canvas (see plg.h), with the
 * indexing and the clipping done here.
 *
 * A plg_canvas describes a buffer: its first byte, its length in bytes, and
 * its width and height in pixels. Rows are width * 3 bytes with no padding,
 * the bottom row first; points are image coordinates, x from the left and y
 * from the top. A buffer shorter than width * height * 3 bytes is fine: the
 * rows it lacks are the top ones, and no byte at or past `bytes` is read or
 * written.
 *
 * Every rectangle is clipped to its canvas: a copy or blend takes only the
 * pixels whose source and destination both lie inside their canvases, each
 * keeping its place relative to the other, so nothing wraps into the next row
 * and an empty or inverted rectangle does nothing. Source and destination may
 * be the same buffer and may overlap; the rows are then walked bottom row
 * first, each left to right, with no intermediate copy. A null canvas, a null
 * buffer, a size that is not positive, or an unknown code or mode does
 * nothing. Nothing allocates and nothing is reported.
 */
#ifndef PLG_CANVAS_H
#define PLG_CANVAS_H

#include <stdint.h>

#include "plg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plg_canvas {
    uint8_t* pixels;
    int32_t bytes;
    int32_t width;
    int32_t height;
} plg_canvas;

/*
 * The host's canvas from its context record: the two fields read afresh, at
 * the interface's size. Returns 1 and fills *canvas, or 0 (leaving *canvas
 * zeroed) when there is no context, no buffer or no length.
 */
int plg_canvas_from_context(const host_context* context, plg_canvas* canvas);

/* Raster-operation codes of plg_canvas_copy (those of Windows GDI); d is the
 * destination byte, s the source byte. */
#define PLG_ROP_SRCCOPY 0x00CC0020u    /* s */
#define PLG_ROP_NOTSRCCOPY 0x00330008u /* 255 - s */
#define PLG_ROP_SRCAND 0x008800C6u     /* d & s */
#define PLG_ROP_SRCPAINT 0x00EE0086u   /* d | s */

/* Blend modes of plg_canvas_blend; "/" drops the remainder. */
#define PLG_BLEND_LIGHTEN 0           /* max(d, s) */
#define PLG_BLEND_DARKEN 1            /* min(d, s) */
#define PLG_BLEND_AND 2               /* d & s */
#define PLG_BLEND_OR 3                /* d | s */
#define PLG_BLEND_ADD 4               /* min(d + s, 255) */
#define PLG_BLEND_SUBTRACT 5          /* max(d - s, 0) */
#define PLG_BLEND_MULTIPLY 6          /* d * s / 255 */
#define PLG_BLEND_ADD_PRODUCT 7       /* min(d + d * s / 255, 255) */
#define PLG_BLEND_SUBTRACT_PRODUCT 8  /* d - d * s / 255 */
#define PLG_BLEND_WHITE_KEY 9         /* per pixel: keep d where s is white, else s */
#define PLG_BLEND_SCREEN_INVERTED 10  /* d + (255 - s) * (255 - d) / 255 */
#define PLG_BLEND_SCREEN 11           /* d + s * (255 - d) / 255 */

/* Copies the w x h rectangle at (src_x, src_y) of src onto the one at (x, y)
 * of dst, each byte combined under `rop`. */
void plg_canvas_copy(const plg_canvas* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                     const plg_canvas* src, int32_t src_x, int32_t src_y, uint32_t rop);

/* As plg_canvas_copy, each byte combined under a PLG_BLEND_ mode. */
void plg_canvas_blend(const plg_canvas* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                      const plg_canvas* src, int32_t src_x, int32_t src_y, int32_t mode);

/* Replaces each pixel of the rectangle by the mean of its three bytes,
 * remainder dropped. */
void plg_canvas_grey(const plg_canvas* canvas, int32_t x, int32_t y, int32_t w, int32_t h);

/* Fills the rectangle with one colour. */
void plg_canvas_fill(const plg_canvas* canvas, int32_t x, int32_t y, int32_t w, int32_t h,
                     uint8_t blue, uint8_t green, uint8_t red);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLG_CANVAS_H */
