// Reading and writing the host canvas as an image file.
//
// The canvas is a Windows-style DIB: bytes B, G, R, bottom row first, rows of
// width * 3 bytes. A 24-bit BMP's pixel array is exactly that (rows of 720
// bytes need no padding), so a BMP goes in and comes out byte for byte; a PNG
// is converted from and to top-down RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // top row first, 3 bytes a pixel
};

// A file name's image type, by its extension: "bmp", "png", or "" if neither.
std::string image_type(const std::string& path);

// Reads a 24-bit BMP or an 8-bit RGB PNG of exactly width x height pixels into
// dib. On failure returns false and says what is wrong, without the path.
bool read_canvas_image(const std::string& path, int width, int height,
                       std::vector<std::uint8_t>& dib, std::string& error);

// Writes dib as .bmp or .png, through a temporary file renamed into place, so a
// failed write leaves what was there.
bool write_canvas_image(const std::string& path, int width, int height,
                        const std::vector<std::uint8_t>& dib, std::string& error);

bool write_png(const std::string& path, const rgb_image& image, std::string& error);

rgb_image dib_to_rgb(const std::vector<std::uint8_t>& dib, int width, int height);
std::vector<std::uint8_t> rgb_to_dib(const rgb_image& image);
