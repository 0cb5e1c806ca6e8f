// A correct plug-in that throws and catches inside itself on every paint, as
// a C++ plug-in may: no exception leaves an entry point, and nothing it does
// grows the host's memory from load to load. A 10 x 10 square in the
// canvas's top-left corner, white, or black after an odd number of taps.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "plg.h"

namespace {

host_context* context;
std::int32_t taps;

// Throws where the count is odd, and says whether it did.
bool thrown(std::int32_t n) {
    try {
        if ((n & 1) != 0) throw std::runtime_error("odd");
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

} // namespace

extern "C" {

PLG_EXPORT std::int32_t plg_valid(void) {
    return 3;
}

PLG_EXPORT std::int32_t plg_init(host_context* record) {
    context = record;
    return 1;
}

PLG_EXPORT const char* plg_info(void) {
    return "Catches inside";
}

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    if (context == nullptr) return;
    const auto* record = reinterpret_cast<const unsigned char*>(context);
    std::int32_t bytes;
    unsigned char* pixels;
    std::memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    std::memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    const unsigned char value = thrown(taps) ? 0 : 255;
    for (std::int32_t y = 0; y < 10; ++y) {
        const std::int32_t row = (PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3;
        for (std::int32_t i = 0; i < 30; ++i)
            if (row + i < bytes) pixels[row + i] = value;
    }
}

PLG_EXPORT std::int32_t plg_submenu_up(std::int32_t x, std::int32_t y) {
    if (x < 0 || x >= 10 || y < 0 || y >= 10) return 0;
    ++taps;
    return 2;
}

} // extern "C"
