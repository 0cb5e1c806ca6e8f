// Writing the canvas to a file, apart from the codecs so that the fuzz target
// can take those without the operating-system layer.
#include "host/image_io.h"
#include "os/files.h"

namespace {

bool replace_with(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::string& error) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return os::replace_file(path, text, error) == os::replace_outcome::replaced;
}

} // namespace

namespace host {

bool write_png(const std::string& path, const rgb_image& image, std::string& error) {
    std::vector<std::uint8_t> encoded;
    if (!encode_png(image, encoded, error)) return false;
    return replace_with(path, encoded, error);
}

bool write_canvas_image(const std::string& path, int width, int height,
                        const std::vector<std::uint8_t>& dib, std::string& error) {
    const std::string type = image_type(path);
    if (type == "png") return write_png(path, dib_to_rgb(dib, width, height), error);
    if (type != "bmp") {
        error = "unknown image type (use .bmp or .png)";
        return false;
    }
    return replace_with(path, encode_bmp(width, height, dib), error);
}

} // namespace host
