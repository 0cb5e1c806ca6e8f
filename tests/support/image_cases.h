// Image files for the canvas reader's tests, built here byte by byte (PNG
// chunks with zlib's deflate and CRC, BMP headers), so that they do not
// depend on the encoder under test. One table of files the reader must
// accept with the pixels they hold, and one of files it must refuse with the
// line it must say; the Linux tests and the Windows build's check under Wine
// run the same two tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

struct accepted_image {
    std::string name;
    bytes file;
    bytes dib; // the canvas it must give: B, G, R, bottom row first
};

struct refused_image {
    std::string name;
    bytes file;
    std::string says; // a part of the one-line error
};

// 240 x 1050 files of every PNG colour type and bit depth without
// transparency, interlaced and not, and BMPs of the usual headers.
std::vector<accepted_image> accepted_images();

// Damaged, hostile or unsupported files, each with what the reader says.
std::vector<refused_image> refused_images();

// A PNG of the canvas size whose compressed image data inflates to
// inflated_bytes of zeros (whole MiB), far more than its rows: a
// decompression bomb, about a thousandth of that size, made at once.
bytes png_bomb(std::uint64_t inflated_bytes);

// The PNG made by `convert -size 240x1050 xc:gray PNG24:im.png` with the length
// of its IDAT chunk set to ff ff ff 00.
bytes png_with_huge_idat_length();
