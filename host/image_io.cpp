#include "image_io.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "os.h"

namespace {

unsigned read_le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
    unsigned v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
    return v;
}

// A canvas image is under a megabyte; anything far larger is not one, and is
// not read into memory to find that out.
constexpr std::uintmax_t max_image_bytes = 64u << 20;

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        error = "cannot open: " + (ec ? ec.message() : std::string("no such file"));
        return false;
    }
    if (fs::is_directory(status)) {
        error = "is a directory";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = "not a regular file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > max_image_bytes) {
        error = ec ? "cannot read: " + ec.message()
                   : "too large for a canvas image (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bytes.resize(std::size_t(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (std::size_t(in.gcount()) != bytes.size()) {
        error = "cannot read";
        return false;
    }
    return true;
}

// Checks the header for a 24-bit pixel format before decoding: the decoder
// would expand a palette or drop an alpha channel without a word.
bool check_depth(const std::vector<std::uint8_t>& b, std::string& error) {
    static const std::uint8_t png_magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= 26 && std::equal(png_magic, png_magic + 8, b.begin())) {
        const unsigned depth = b[24], colour = b[25];
        if (depth != 8 || colour != 2) {
            error = "PNG of bit depth " + std::to_string(depth) + " and colour type " +
                    std::to_string(colour) + ", expected 8-bit RGB (24-bit)";
            return false;
        }
        return true;
    }
    if (b.size() >= 30 && b[0] == 'B' && b[1] == 'M') {
        const unsigned header = read_le(b, 14, 4);
        const unsigned bits = header == 12 ? read_le(b, 24, 2) : read_le(b, 28, 2);
        if (bits != 24) {
            error = std::to_string(bits) + "-bit BMP, expected 24-bit";
            return false;
        }
        if (header != 12 && b.size() >= 34 && read_le(b, 30, 4) != 0) {
            error = "compressed BMP, expected uncompressed 24-bit";
            return false;
        }
        // The decoder fills a short pixel array with zeros without a word.
        const std::int64_t width =
            header == 12 ? std::int64_t(read_le(b, 18, 2)) : std::int32_t(read_le(b, 18, 4));
        const std::int64_t height =
            header == 12 ? std::int16_t(read_le(b, 20, 2)) : std::int32_t(read_le(b, 22, 4));
        const std::int64_t row = (std::max<std::int64_t>(width, 0) * 3 + 3) / 4 * 4;
        const std::int64_t needed =
            std::int64_t(read_le(b, 10, 4)) + row * (height < 0 ? -height : height);
        if (std::int64_t(b.size()) < needed) {
            error = "truncated BMP (" + std::to_string(b.size()) + " of " + std::to_string(needed) +
                    " bytes)";
            return false;
        }
        return true;
    }
    error = "not a BMP or PNG image";
    return false;
}

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

} // namespace

std::string image_type(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".bmp") return "bmp";
    if (ext == ".png") return "png";
    return "";
}

rgb_image dib_to_rgb(const std::vector<std::uint8_t>& dib, int width, int height) {
    rgb_image image{width, height, std::vector<std::uint8_t>(dib.size())};
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = dib.data() + std::size_t(height - 1 - y) * row;
        std::uint8_t* to = image.rgb.data() + std::size_t(y) * row;
        for (std::size_t i = 0; i < row; i += 3) {
            to[i] = from[i + 2];
            to[i + 1] = from[i + 1];
            to[i + 2] = from[i];
        }
    }
    return image;
}

std::vector<std::uint8_t> rgb_to_dib(const rgb_image& image) {
    // The swap of the first and last byte and the flip are their own inverses.
    rgb_image flipped = dib_to_rgb(image.rgb, image.width, image.height);
    return std::move(flipped.rgb);
}

bool read_canvas_image(const std::string& path, int width, int height,
                       std::vector<std::uint8_t>& dib, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    if (!check_depth(bytes, error)) return false;
    int w = 0, h = 0, channels = 0;
    // read_file caps the size, so it fits the decoder's int.
    if (stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels) == 0) {
        error = std::string("cannot decode: ") + stbi_failure_reason();
        return false;
    }
    // The decoder's quick look reports a top-down BMP's height as negative.
    h = h < 0 ? -h : h;
    if (w != width || h != height) {
        error = std::to_string(w) + " x " + std::to_string(h) + " pixels, expected " +
                std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 3);
    if (pixels == nullptr) {
        error = std::string("cannot decode: ") + stbi_failure_reason();
        return false;
    }
    rgb_image image{w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 3)};
    stbi_image_free(pixels);
    dib = rgb_to_dib(image);
    return true;
}

bool write_png(const std::string& path, const rgb_image& image, std::string& error) {
    std::vector<std::uint8_t> encoded;
    if (stbi_write_png_to_func(append_bytes, &encoded, image.width, image.height, 3,
                               image.rgb.data(), image.width * 3) == 0) {
        error = "cannot encode PNG";
        return false;
    }
    return os::replace_file(path, encoded, error);
}

bool write_canvas_image(const std::string& path, int width, int height,
                        const std::vector<std::uint8_t>& dib, std::string& error) {
    const std::string type = image_type(path);
    const rgb_image image = dib_to_rgb(dib, width, height);
    if (type == "png") return write_png(path, image, error);
    if (type != "bmp") {
        error = "unknown image type (use .bmp or .png)";
        return false;
    }
    std::vector<std::uint8_t> encoded;
    if (stbi_write_bmp_to_func(append_bytes, &encoded, width, height, 3, image.rgb.data()) == 0) {
        error = "cannot encode BMP";
        return false;
    }
    return os::replace_file(path, encoded, error);
}
