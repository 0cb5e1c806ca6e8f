// Raster operations on 24-bit, bottom-up pixel buffers.
//
// A buffer is described by its first byte, its length in bytes, its width and
// its height. Pixels are 3 bytes, rows are exactly width * 3 bytes with no
// padding, and the first row in memory is the image's bottom row, so pixel
// (x, y) (y counted from the top) starts at byte (x + width * (height - 1 - y)) * 3.
// The three bytes of a pixel are treated alike; there is no alpha.
//
// Every operation walks its rectangle from the bottom row up, each row left to
// right, each pixel byte by byte, and applies itself to a pixel only when the
// pixel's byte offsets lie inside the buffer lengths. Nothing else is checked:
// x and y are never compared with the width or height, so a rectangle that
// reaches past the right edge carries on in the next row in memory. Source and
// destination may be the same buffer, and may overlap; the result is then what
// that order gives, with no intermediate copy.
//
// The offsets are computed exactly for every 32-bit argument, and the work of a
// call is proportional to the in-bounds pixel visits it makes (a rectangle wider
// than its buffer's rows visits some pixels once per row): rows and runs that
// lie outside the buffers are skipped without being visited. The operations never allocate
// and report nothing; an unknown code or mode leaves the buffer unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// The operations' codes and modes, each family one list. From the lists come
// the constants rop_name and blend_name, the loop each runs (canvas.cpp), the
// names the tables and benchmarks print, and the checks that the C header's
// PLG_ROP_NAME and PLG_BLEND_NAME agree. "/" is integer division, remainder
// dropped; d is the destination byte, s the source byte. A new mode is a row
// here, its rule in each loop family (runs_common.h, and runs.cpp's block
// form), its rule in the tests' reference model and its PLG_BLEND_ constant.

// Raster-operation codes of canvas_copy_rop (the Windows GDI codes), a row
// each: X(name, NAME, code, loop, rule), run by the loop rows_<loop>.
#define RASTER_ROP_CODES(X)                                      \
    X(srccopy, SRCCOPY, 0x00CC0020, copy, "s")                   \
    X(notsrccopy, NOTSRCCOPY, 0x00330008, notsrccopy, "255 - s") \
    X(srcand, SRCAND, 0x008800C6, and, "d & s")                  \
    X(srcpaint, SRCPAINT, 0x00EE0086, or, "d | s")

// Blend modes of canvas_blend, numbered from 0 in this order, a row each:
// X(name, NAME, mode, kind, rule), run by the loop rows_<name>. `kind` says
// what the rule applies to: `bytes`, each byte on its own; `pixels`, whole
// pixels.
#define RASTER_BLEND_MODES(X)                                                         \
    X(lighten, LIGHTEN, 0, bytes, "max(d, s)")                                        \
    X(darken, DARKEN, 1, bytes, "min(d, s)")                                          \
    X(and, AND, 2, bytes, "d & s")                                                    \
    X(or, OR, 3, bytes, "d | s")                                                      \
    X(add, ADD, 4, bytes, "min(d + s, 255)")                                          \
    X(subtract, SUBTRACT, 5, bytes, "max(d - s, 0)")                                  \
    X(multiply, MULTIPLY, 6, bytes, "d * s / 255")                                    \
    X(add_product, ADD_PRODUCT, 7, bytes, "min(d + d * s / 255, 255)")                \
    X(subtract_product, SUBTRACT_PRODUCT, 8, bytes, "d - d * s / 255")                \
    X(white_key, WHITE_KEY, 9, pixels, "per pixel: keep d where s is white, else s")  \
    X(screen_inverted, SCREEN_INVERTED, 10, bytes, "d + (255 - s) * (255 - d) / 255") \
    X(screen, SCREEN, 11, bytes, "d + s * (255 - d) / 255")

#define RASTER_DECLARE_ROP(name, NAME, code, loop, rule) \
    inline constexpr std::uint32_t rop_##name = code;
#define RASTER_DECLARE_BLEND(name, NAME, mode, kind, rule) \
    inline constexpr std::int32_t blend_##name = mode;
RASTER_ROP_CODES(RASTER_DECLARE_ROP)
RASTER_BLEND_MODES(RASTER_DECLARE_BLEND)
#undef RASTER_DECLARE_ROP
#undef RASTER_DECLARE_BLEND

// What a rule applies to.
enum class rule_kind { bytes, pixels };

// One row of a list, for what walks the codes or the modes.
struct raster_op_row {
    std::uint32_t value; // the code, or the mode
    const char* name;
    rule_kind kind;
    const char* rule;
};

#define RASTER_ROP_ROW(name, NAME, code, loop, rule) raster_op_row{code, #name, rule_kind::bytes, rule},
#define RASTER_BLEND_ROW(name, NAME, mode, kind, rule) \
    raster_op_row{std::uint32_t(mode), #name, rule_kind::kind, rule},
inline constexpr raster_op_row rop_table[] = {RASTER_ROP_CODES(RASTER_ROP_ROW)};
inline constexpr raster_op_row blend_table[] = {RASTER_BLEND_MODES(RASTER_BLEND_ROW)};
#undef RASTER_ROP_ROW
#undef RASTER_BLEND_ROW

inline constexpr std::int32_t blend_mode_count = std::int32_t(std::size(blend_table));

// The modes index tables: row i is mode i.
constexpr bool blend_modes_numbered() {
    for (std::size_t i = 0; i < std::size(blend_table); ++i)
        if (blend_table[i].value != i) return false;
    return true;
}
static_assert(blend_modes_numbered(), "blend modes are numbered 0, 1, 2, ... in list order");

// Whether a code or a mode is one of the lists'.
constexpr bool rop_known(std::uint32_t code) {
    for (const raster_op_row& row : rop_table)
        if (row.value == code) return true;
    return false;
}
constexpr bool blend_known(std::int32_t mode) {
    return mode >= 0 && mode < blend_mode_count;
}

// Copies the w x h rectangle whose top-left pixel is (src_x, src_y) in the
// source onto the one at (x, y) in the destination, combining each destination
// byte with its source byte under `code`.
void canvas_copy_rop(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                     std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                     const std::uint8_t* src_pixels, std::int32_t src_width,
                     std::int32_t src_height, std::int32_t src_x, std::int32_t src_y,
                     std::uint32_t code, std::int32_t dst_bytes, std::int32_t src_bytes);

// As canvas_copy_rop, combining under one of the blend modes.
void canvas_blend(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                  std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  const std::uint8_t* src_pixels, std::int32_t src_width, std::int32_t src_height,
                  std::int32_t src_x, std::int32_t src_y, std::int32_t mode,
                  std::int32_t dst_bytes, std::int32_t src_bytes);

// Replaces each pixel of the rectangle by the plain mean of its three bytes,
// remainder dropped.
void canvas_grey(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t x,
                 std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t bytes);

// canvas_copy_rop with rop_srccopy, then canvas_grey of the destination
// rectangle, with the same result. Where both rectangles lie wholly inside
// their buffers and share no byte, one pass writes the source's greys into
// the destination; otherwise the two calls run.
void canvas_copy_grey(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                      std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                      const std::uint8_t* src_pixels, std::int32_t src_width,
                      std::int32_t src_height, std::int32_t src_x, std::int32_t src_y,
                      std::int32_t dst_bytes, std::int32_t src_bytes);

// Which copy of the loops this process runs, e.g. "avx2" or "baseline": the
// build may add copies for wider vector units, one of which the loader picks.
const char* raster_loop_path();
