// The corpus's plug-in in C++: a state machine of three states in a class,
// constructed with the module (a static object), its state kept in one
// setting, its name a std::string made at load. Its button lies at (60, 120)
// to (100, 150) in sub-menu coordinates; a paint fills it with the state's
// colour.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "classlib_app.h"
#include "plg.h"

namespace {

class machine {
  public:
    machine() : name_(std::string("corpus C++ plug-in, ") + char('0' + colours_.size()) + " states") {}
    const char* name() const { return name_.c_str(); }
    void load() {
        cl_app* app = cl_current_app();
        const int v = app != nullptr ? cl_app_get_profile_int(app, section, entry, 0) : 0;
        state_ = v >= 0 && std::size_t(v) < colours_.size() ? std::size_t(v) : 0;
    }
    void next() {
        state_ = (state_ + 1) % colours_.size();
        if (cl_app* app = cl_current_app())
            cl_app_write_profile_int(app, section, entry, int(state_));
    }
    void paint(std::uint8_t* pixels, std::int32_t bytes) const {
        const std::array<std::uint8_t, 3>& c = colours_[state_];
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const long at = (long(x) + long(PLG_CANVAS_WIDTH) *
                                               (PLG_CANVAS_HEIGHT - 1 - (y + PLG_SUBMENU_Y))) * 3;
                if (at >= 0 && at + 3 <= long(bytes)) std::memcpy(pixels + at, c.data(), 3);
            }
    }
    static bool on_button(std::int32_t x, std::int32_t y) {
        return x >= left && x < right && y >= top && y < bottom;
    }

  private:
    static constexpr int left = 60, right = 100, top = 120, bottom = 150;
    static constexpr char16_t section[] = u"corpus_cpp", entry[] = u"state";
    std::array<std::array<std::uint8_t, 3>, 3> colours_{{{0x10, 0x80, 0xF0}, {0xF0, 0x10, 0x80}, {0x80, 0xF0, 0x10}}};
    std::size_t state_ = 0;
    std::string name_;
};

machine the_machine;
host_context* context = nullptr;

} // namespace

extern "C" {

PLG_EXPORT std::int32_t plg_valid(void) {
    return PLG_VALID_YES;
}

PLG_EXPORT std::int32_t plg_init(host_context* record) {
    context = record;
    the_machine.load();
    return PLG_INIT_DONE;
}

PLG_EXPORT const char* plg_info(void) {
    return the_machine.name();
}

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    if (context == nullptr) return;
    const auto* record = reinterpret_cast<const unsigned char*>(context);
    std::int32_t bytes;
    std::uint8_t* pixels;
    std::memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    std::memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    the_machine.paint(pixels, bytes);
}

PLG_EXPORT std::int32_t plg_submenu_up(std::int32_t x, std::int32_t y) {
    if (!machine::on_button(x, y)) return PLG_TAP_MISS;
    the_machine.next();
    return PLG_TAP_HIT;
}

} // extern "C"
