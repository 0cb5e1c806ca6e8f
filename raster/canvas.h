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

#include <cstdint>

// Raster-operation codes of canvas_copy_rop (the Windows GDI codes).
inline constexpr std::uint32_t rop_srccopy = 0x00CC0020;    // s
inline constexpr std::uint32_t rop_notsrccopy = 0x00330008; // 255 - s
inline constexpr std::uint32_t rop_srcand = 0x008800C6;     // d & s
inline constexpr std::uint32_t rop_srcpaint = 0x00EE0086;   // d | s

// Blend modes of canvas_blend. "/" is integer division, remainder dropped.
inline constexpr std::int32_t blend_lighten = 0;           // max(d, s)
inline constexpr std::int32_t blend_darken = 1;            // min(d, s)
inline constexpr std::int32_t blend_and = 2;               // d & s
inline constexpr std::int32_t blend_or = 3;                // d | s
inline constexpr std::int32_t blend_add = 4;               // min(d + s, 255)
inline constexpr std::int32_t blend_subtract = 5;          // max(d - s, 0)
inline constexpr std::int32_t blend_multiply = 6;          // d * s / 255
inline constexpr std::int32_t blend_add_product = 7;       // min(d + d * s / 255, 255)
inline constexpr std::int32_t blend_subtract_product = 8;  // d - d * s / 255
inline constexpr std::int32_t blend_white_key = 9;         // per pixel: keep d if s is white, else s
inline constexpr std::int32_t blend_screen_inverted = 10;  // d + (255 - s) * (255 - d) / 255
inline constexpr std::int32_t blend_screen = 11;           // d + s * (255 - d) / 255
inline constexpr std::int32_t blend_mode_count = 12;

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
