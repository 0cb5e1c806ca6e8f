// The switched-off paint when the context record lies inside the canvas, in
// the face: the copy of the artwork writes the record's fields, so the grey
// after it reads a canvas length the copy put there. The plug-in must then
// paint step by step, each step reading the record afresh, not in one pass.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "raster/canvas.h"
#include "guarded.h"
#include "host/plugin_library.h"
#include "plugin_fixture.h"
#include "raster_reference.h"
#include "test_paths.h"

namespace {

constexpr int width = PLG_CANVAS_WIDTH;
constexpr int height = PLG_CANVAS_HEIGHT;

std::size_t at(int x, int y) {
    return (std::size_t(x) + std::size_t(width) * (height - 1 - y)) * 3;
}

// The record's canvas fields sit at face pixel (190, 825), whose artwork
// pixel is (160, 245); the copy carries the artwork's bytes there.
constexpr std::size_t record_at(std::size_t fields_at) {
    return fields_at - PLG_CONTEXT_CANVAS_BYTES_OFFSET;
}

struct canvas_fields {
    std::uint8_t* pixels;
    std::int32_t bytes;
};
canvas_fields read_fields(const std::uint8_t* record) {
    canvas_fields f{};
    std::memcpy(&f.bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof f.bytes);
    std::memcpy(&f.pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof f.pixels);
    return f;
}
void write_fields(std::uint8_t* record, canvas_fields f) {
    std::memcpy(record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &f.bytes, sizeof f.bytes);
    std::memcpy(record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &f.pixels, sizeof f.pixels);
}

class ButtonRecordInCanvas : public traced_plugin {
  protected:
    void SetUp() override {
        traced_plugin::SetUp();
        cl_app_install_keyfile(settings_.c_str());
        const host::load_result r = library_.load(PLUGIN_PATH);
        ASSERT_EQ(r.status, host::load_status::loaded) << r.error;
        std::mt19937 random(11);
        for (std::size_t i = 0; i < canvas_.size(); ++i) canvas_.data()[i] = std::uint8_t(random());
    }
    void TearDown() override {
        library_.unload();
        traced_plugin::TearDown();
    }

    // The three steps through the reference model on a copy of the canvas,
    // the record's fields read from the copy before each step (they must
    // point at the canvas itself).
    std::vector<std::uint8_t> expected(std::vector<std::uint8_t> c, std::size_t record) {
        auto fields_now = [&] {
            const canvas_fields f = read_fields(c.data() + record);
            EXPECT_EQ(f.pixels, canvas_.data());
            return f.bytes;
        };
        std::int32_t n = fields_now();
        ref_canvas_copy_rop(c.data(), width, height, 180, 820, 50, 20, c.data(), width, height, 150,
                            240, rop_srccopy, n, n);
        n = fields_now();
        ref_canvas_grey(c.data(), width, height, 180, 820, 50, 20, n);
        n = fields_now();
        ref_canvas_blend(c.data(), width, height, 195, 825, 40, 10, c.data(), width, height, 150,
                         550, blend_multiply, n, n);
        return c;
    }

    host::plugin_library library_;
    guarded_buffer canvas_{PLG_CANVAS_BYTES};
};

TEST_F(ButtonRecordInCanvas, TheGreyReadsTheLengthTheCopyWrote) {
    const std::size_t record = record_at(at(190, 825));
    std::uint8_t* const c = canvas_.data();
    write_fields(c + record, {c, PLG_CANVAS_BYTES});
    // The artwork's bytes that land on the fields: the canvas, cut short
    // after the face's lowest rows, so that the grey stops there.
    const std::int32_t short_bytes = std::int32_t(at(0, 830));
    write_fields(c + record_at(at(160, 245)), {c, short_bytes});
    const std::vector<std::uint8_t> before(c, c + canvas_.size());

    library_.init(reinterpret_cast<host_context*>(c + record));
    library_.update_submenu();

    const std::vector<std::uint8_t> want = expected(before, record);
    EXPECT_EQ(std::vector<std::uint8_t>(c, c + canvas_.size()), want);
    // One pass would have greyed the whole face: the case tells them apart.
    std::vector<std::uint8_t> one_pass = before;
    canvas_copy_grey(one_pass.data(), width, height, 180, 820, 50, 20, one_pass.data(), width,
                     height, 150, 240, PLG_CANVAS_BYTES, PLG_CANVAS_BYTES);
    EXPECT_NE(std::vector<std::uint8_t>(one_pass.begin() + std::ptrdiff_t(at(180, 826)),
                                        one_pass.begin() + std::ptrdiff_t(at(230, 826))),
              std::vector<std::uint8_t>(want.begin() + std::ptrdiff_t(at(180, 826)),
                                        want.begin() + std::ptrdiff_t(at(230, 826))));
}

} // namespace
