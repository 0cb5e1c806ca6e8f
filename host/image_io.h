// Reading and writing the host canvas as an image file.
//
// The canvas is a Windows-style DIB: bytes B, G, R, bottom row first, rows of
// width * 3 bytes. A 24-bit BMP's pixel array is exactly that (rows of 720
// bytes need no padding), so a BMP goes in and comes out byte for byte; a PNG
// is converted from and to top-down RGB.
//
// An image file is untrusted input: its size is capped before it is read, and
// a PNG is decoded by libspng with every chunk CRC checked, the whole
// compressed stream inflated in a small buffer to check its length and its
// Adler-32 checksum, and no more memory than the image needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // top row first, 3 bytes a pixel
};

// A file larger than this is not a canvas image, and is not read to find out:
// the largest honest encoding of a 240 x 1050 picture (16-bit RGBA, stored
// uncompressed) is about 2 MB.
inline constexpr std::size_t max_image_file_bytes = 4u << 20;

// A file name's image type, by its extension: "bmp", "png", or "" if neither.
std::string image_type(const std::string& path);

// The image in the bytes of a file, exactly width x height pixels, into dib:
// an uncompressed 24-bit BMP, or a PNG of any colour type and bit depth
// without transparency (an opaque alpha channel or tRNS is fine; 16-bit
// samples give their high byte). On failure returns false and says what is
// wrong in one line, and leaves dib as it was.
bool decode_canvas_image(const std::uint8_t* bytes, std::size_t size, int width, int height,
                         std::vector<std::uint8_t>& dib, std::string& error);

// Reads the file at path (a regular file of at most max_image_file_bytes)
// and decodes it as decode_canvas_image does. The error names no path.
bool read_canvas_image(const std::string& path, int width, int height,
                       std::vector<std::uint8_t>& dib, std::string& error);

// The file's bytes: a 24-bit BMP of the DIB (a 54-byte header, then the DIB
// as it is), or an 8-bit RGB PNG.
std::vector<std::uint8_t> encode_bmp(int width, int height, const std::vector<std::uint8_t>& dib);
bool encode_png(const rgb_image& image, std::vector<std::uint8_t>& encoded, std::string& error);

// Writes dib as .bmp or .png, through a temporary file renamed into place, so a
// failed write leaves what was there.
bool write_canvas_image(const std::string& path, int width, int height,
                        const std::vector<std::uint8_t>& dib, std::string& error);

bool write_png(const std::string& path, const rgb_image& image, std::string& error);

rgb_image dib_to_rgb(const std::vector<std::uint8_t>& dib, int width, int height);

} // namespace host
