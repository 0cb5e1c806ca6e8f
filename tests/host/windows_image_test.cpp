// The canvas reader of the Windows build (libspng from its source, zlib for
// mingw-w64) against the same tables of accepted and refused files as the
// Linux build's tests (tests/support/image_cases.h). One line per case that
// goes wrong; exit status 1 if any does.
#include <cstdio>
#include <string>
#include <vector>

#include "image_cases.h"
#include "host/image_io.h"
#include "plg.h"

int main() {
    int wrong = 0, checked = 0;
    auto decode = [](const bytes& file, std::vector<std::uint8_t>& dib, std::string& error) {
        return host::decode_canvas_image(file.data(), file.size(), PLG_CANVAS_WIDTH,
                                         PLG_CANVAS_HEIGHT, dib, error);
    };
    for (const accepted_image& c : accepted_images()) {
        ++checked;
        std::vector<std::uint8_t> dib;
        std::string error;
        if (!decode(c.file, dib, error)) {
            std::printf("FAIL %s: refused: %s\n", c.name.c_str(), error.c_str());
            ++wrong;
        } else if (dib != c.dib) {
            std::printf("FAIL %s: the pixels differ\n", c.name.c_str());
            ++wrong;
        }
    }
    for (const refused_image& c : refused_images()) {
        ++checked;
        std::vector<std::uint8_t> dib(3, 7);
        std::string error;
        const bool read = decode(c.file, dib, error);
        if (read || error.find(c.says) == std::string::npos || error.find('\n') != std::string::npos ||
            dib != std::vector<std::uint8_t>(3, 7)) {
            std::printf("FAIL %s: %s, said \"%s\", expected \"%s\"\n", c.name.c_str(),
                        read ? "accepted" : "refused", error.c_str(), c.says.c_str());
            ++wrong;
        }
    }
    std::printf("%d of %d image cases as expected\n", checked - wrong, checked);
    return wrong == 0 ? 0 : 1;
}
