// libFuzzer target for the canvas image reader, through decode_canvas_image,
// which `plghost run --canvas` calls on the file's bytes. Any input gives a
// whole canvas or one line saying why not, within the memory limits make fuzz
// sets; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image_io.h"
#include "plg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> dib;
    std::string error;
    const bool read =
        host::decode_canvas_image(data, size, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, dib, error);
    const bool kept = read ? dib.size() == std::size_t(PLG_CANVAS_BYTES) && error.empty()
                           : dib.empty() && !error.empty() && error.find('\n') == std::string::npos;
    if (!kept) __builtin_trap();
    return 0;
}
