// The sub-menu button, painted into a canvas and a context record that lie
// between inaccessible pages, against a plain model of what it must draw.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "guarded.h"
#include "plugin_fixture.h"
#include "host/plugin_library.h"
#include "test_paths.h"

namespace {

constexpr int width = PLG_CANVAS_WIDTH;
constexpr int height = PLG_CANVAS_HEIGHT;

// Pixel (x, y), y from the top, of a bottom-up canvas.
std::size_t at(int x, int y) {
    // Rows are stored from the bottom with three bytes a pixel: at(0, height - 1) is 0, and at(0,
    // 0) is width * (height - 1) * 3, the start of the last stored row. A larger y therefore means
    // a smaller offset.
    return (std::size_t(x) + std::size_t(width) * (height - 1 - y)) * 3;
}

struct rect {
    int x, y, w, h;
    // The right and bottom edges are excluded: the face holds x 180 to 229 and y 820 to 839.
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
constexpr rect face{180, 820, 50, 20};
// The label spans x 195 to 234, so its last five columns, 230 to 234, lie outside the face. Those
// columns are not refreshed by the face copy.
constexpr rect label{195, 825, 40, 10};
constexpr rect mark{183, 825, 10, 10};

// What one paint must make of `before`, pixel by pixel in image coordinates.
std::vector<std::uint8_t> expected_paint(const std::vector<std::uint8_t>& before, bool on) {
    // Starting from a full copy makes each pixel outside the drawn areas an expectation too: it
    // must stay as it was.
    std::vector<std::uint8_t> c = before;
    for (int y = 0; y < face.h; ++y)
        for (int x = 0; x < face.w; ++x)
            std::memcpy(&c[at(face.x + x, face.y + y)], &before[at(150 + x, 240 + y)], 3);
    // The grey step comes after the face copy and before the label, so it affects only the copied
    // artwork.
    if (!on) {
        for (int y = face.y; y < face.y + face.h; ++y)
            for (int x = face.x; x < face.x + face.w; ++x) {
                std::uint8_t* p = &c[at(x, y)];
                // The sum is computed as int, so three bytes of 255 do not overflow. The division
                // drops the remainder: 10, 20 and 40 give 23.
                const auto v = std::uint8_t((p[0] + p[1] + p[2]) / 3);
                p[0] = p[1] = p[2] = v;
            }
    }
    // Both factors are read from the canvas being built, so the face must already be in place. A
    // source byte of 255 keeps the target, 0 blackens it, and 200 times 128 gives 25600 / 255 =
    // 100.
    auto multiply = [&](const rect& to, int from_x, int from_y) {
        for (int y = 0; y < to.h; ++y)
            for (int x = 0; x < to.w; ++x)
                for (int k = 0; k < 3; ++k) {
                    std::uint8_t& d = c[at(to.x + x, to.y + y) + k];
                    d = std::uint8_t(d * c[at(from_x + x, from_y + y) + k] / 255);
                }
    };
    multiply(label, 150, 550);
    if (on) multiply(mark, 220, 160);
    return c;
}

class Button : public traced_plugin {
  protected:
    void SetUp() override {
        traced_plugin::SetUp();
        cl_app_install_keyfile(settings_.c_str());
        const host::load_result r = library_.load(PLUGIN_PATH);
        ASSERT_EQ(r.status, host::load_status::loaded) << r.error;
        std::mt19937 random(7);
        for (std::size_t i = 0; i < canvas_.size(); ++i) canvas_.data()[i] = std::uint8_t(random());
        set_context(canvas_.data(), PLG_CANVAS_BYTES);
    }

    void TearDown() override {
        // The plug-in is unloaded while the application object still exists; the base TearDown
        // uninstalls that object.
        library_.unload();
        traced_plugin::TearDown();
    }

    void set_context(std::uint8_t* pixels, std::int32_t bytes) {
        // The fields are written as raw bytes at their offsets, which needs neither a struct
        // definition nor an aligned address. For the pixels it is the pointer itself that is
        // stored, not what it points to.
        std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
        std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
    }

    host_context* record() { return reinterpret_cast<host_context*>(record_.data()); }
    std::vector<std::uint8_t> canvas() const {
        return {canvas_.data(), canvas_.data() + canvas_.size()};
    }
    std::vector<std::uint8_t> record_bytes() const {
        return {record_.data(), record_.data() + record_.size()};
    }

    // Makes the canvas's pages inaccessible, so that any access faults.
    void lock_canvas(bool locked) {
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        // mprotect needs a page-aligned start, so the address is rounded down: with 4096-byte
        // pages, 0x5010 becomes 0x5000. The end may stay unaligned, as protection covers each page
        // that the range touches.
        const auto first = reinterpret_cast<std::uintptr_t>(canvas_.data()) / page * page;
        const auto end = reinterpret_cast<std::uintptr_t>(canvas_.data() + canvas_.size());
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(first), end - first,
                           locked ? PROT_NONE : PROT_READ | PROT_WRITE),
                  0);
    }

    host::plugin_library library_;
    guarded_buffer canvas_{PLG_CANVAS_BYTES};
    guarded_buffer record_{PLG_CONTEXT_MIN_SIZE};
};

// The paint is tried before any call and again after valid(), which is not given a context. An
// access to the locked canvas would end the process, so simply returning is the check.
TEST_F(Button, PaintBeforeInitTouchesNoMemory) {
    lock_canvas(true);
    library_.update_submenu();
    lock_canvas(false);
    library_.valid();
    lock_canvas(true);
    library_.update_submenu();
    lock_canvas(false);
}

TEST_F(Button, ANullContextPaintsNothing) {
    // A usable context is set first, so the null has to replace it; otherwise the paint would
    // reach the locked canvas.
    library_.init(record());
    library_.init(nullptr);
    lock_canvas(true);
    library_.update_submenu();
    lock_canvas(false);
}

TEST_F(Button, PaintMatchesTheModelWithTheSwitchOffAndOn) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        write_file(settings_, on ? "[plugin_daz_uvazivad]\nenable=1\n" : "");
        // Both passes share one loaded plug-in, and init makes it read the rewritten setting. The
        // canvas still holds the previous pass's paint, so the starting picture is taken anew each
        // time.
        library_.init(record());
        const auto before = canvas();
        const auto context = record_bytes();
        library_.update_submenu();
        EXPECT_EQ(canvas(), expected_paint(before, on));
        EXPECT_EQ(record_bytes(), context);
    }
}

TEST_F(Button, TheFaceIsGreyWhenOffOutsideTheLabel) {
    library_.init(record());
    library_.update_submenu();
    for (int y = face.y; y < face.y + face.h; ++y)
        for (int x = face.x; x < face.x + face.w; ++x) {
            // The label multiplies each channel by its own artwork byte, so pixels under it need
            // not remain grey.
            if (label.contains(x, y)) continue;
            const std::uint8_t* p = canvas_.data() + at(x, y);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        }
}

TEST_F(Button, TheOnMarkFollowsTheSwitchAtTheNextPaint) {
    library_.init(record());
    const auto original = canvas();
    library_.update_submenu();
    const auto off = canvas();
    ASSERT_EQ(library_.submenu_up(200, 100), 2);
    EXPECT_EQ(canvas(), off); // no redraw on a tap
    // The model describes a single paint over the original picture. Without this restore, the
    // label's columns beyond the face would be multiplied twice and differ from it.
    std::memcpy(canvas_.data(), original.data(), original.size());
    library_.update_submenu();
    EXPECT_EQ(canvas(), expected_paint(original, true));
}

TEST_F(Button, PaintingTwiceRefreshesTheFaceButMultipliesTheLabelOverhangAgain) {
    library_.init(record());
    library_.update_submenu();
    const auto once = canvas();
    library_.update_submenu();
    const auto twice = canvas();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool overhang = label.contains(x, y) && !face.contains(x, y);
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = at(x, y) + std::size_t(k);
                // Inside the face the second paint starts from fresh artwork and ends with the
                // same bytes. In the overhang it multiplies the earlier result once more by the
                // label's source: x = 230 maps to source column 150 + 230 - 195 = 185.
                const int expected =
                    overhang ? once[i] * once[at(150 + x - label.x, 550 + y - label.y) + k] / 255
                             : once[i];
                ASSERT_EQ(twice[i], expected) << x << "," << y << " channel " << k;
            }
        }
}

TEST_F(Button, NoByteAtOrPastCanvasBytesChanges) {
    library_.init(record());
    const auto original = canvas();
    // From nothing at all, through lengths that cut each drawing step, to all.
    const std::size_t lengths[] = {0,
                                   1,
                                   3,
                                   at(150, 240) + 3,
                                   at(0, 839),
                                   at(183, 834),
                                   at(200, 830),
                                   at(0, 819),
                                   at(0, 239),
                                   at(0, 159),
                                   PLG_CANVAS_BYTES - 1,
                                   PLG_CANVAS_BYTES};
    for (const std::size_t length : lengths) {
        const auto n = std::int32_t(length);
        SCOPED_TRACE(n);
        // Each length starts from the original picture, so bytes changed by one pass cannot hide
        // or cause a difference in the next.
        std::memcpy(canvas_.data(), original.data(), original.size());
        set_context(canvas_.data(), n);
        library_.update_submenu();
        const auto after = canvas();
        EXPECT_TRUE(std::equal(after.begin() + n, after.end(), original.begin() + n));
        if (n == 0) {
            EXPECT_EQ(after, original);
        }
        if (n == PLG_CANVAS_BYTES) {
            EXPECT_EQ(after, expected_paint(original, false));
        }
    }
}

TEST_F(Button, TheCanvasIsReadAfreshOnEveryPaint) {
    library_.init(record());
    guarded_buffer moved(PLG_CANVAS_BYTES);
    std::memcpy(moved.data(), canvas_.data(), moved.size());
    const auto original = canvas();
    // Only the record changes after init, without a second init call. A pixel pointer remembered
    // from init would paint the old canvas and fail both comparisons.
    set_context(moved.data(), PLG_CANVAS_BYTES);
    library_.update_submenu();
    EXPECT_EQ(canvas(), original);
    EXPECT_EQ(std::vector<std::uint8_t>(moved.data(), moved.data() + moved.size()),
              expected_paint(original, false));
}

} // namespace
