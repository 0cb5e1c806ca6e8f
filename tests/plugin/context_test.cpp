// What the plug-in takes from the host's context record: the two fields
// alone, kept across plg_destroy.
#include <cstring>

#include "host/sample_canvas.h"
#include "os/guarded_memory.h"
#include "plugin_fixture.h"

namespace {

// A record whose bytes before canvas_bytes lie in an inaccessible page (its
// fields start the accessible one), pointing at canvas.
class fields_alone {
  public:
    explicit fields_alone(std::vector<std::uint8_t>& canvas) {
        EXPECT_TRUE(os::guarded_alloc(size, false, block_));
        const auto bytes = std::int32_t(canvas.size());
        std::uint8_t* pixels = canvas.data();
        std::memcpy(block_.data, &bytes, sizeof bytes);
        std::memcpy(block_.data + pixels_at, &pixels, sizeof pixels);
    }
    ~fields_alone() { os::guarded_free(block_); }
    fields_alone(const fields_alone&) = delete;
    fields_alone& operator=(const fields_alone&) = delete;
    host_context* record() const {
        return reinterpret_cast<host_context*>(block_.data - PLG_CONTEXT_CANVAS_BYTES_OFFSET);
    }
    // Record bytes 832 to 835, between the fields.
    void fill_between(std::uint32_t v) { std::memcpy(block_.data + 4, &v, sizeof v); }

  private:
    static constexpr std::size_t size = PLG_CONTEXT_MIN_SIZE - PLG_CONTEXT_CANVAS_BYTES_OFFSET;
    static constexpr std::size_t pixels_at =
        PLG_CONTEXT_CANVAS_PIXELS_OFFSET - PLG_CONTEXT_CANVAS_BYTES_OFFSET;
    os::guarded_block block_;
};

class PluginContext : public traced_plugin {
  protected:
    const std::vector<std::uint8_t> sample = host::sample_canvas();
    std::vector<std::uint8_t> canvas = sample;

    // Loads the plug-in, hands it the record of the two fields alone, and runs
    // check in each of its states: before any hit, and after one.
    template <class Check>
    void in_each_state(const fields_alone& fields, Check check) {
        ASSERT_EQ(load(), host::load_status::loaded);
        ASSERT_EQ(host().entry_points().init(fields.record()), 1);
        for (const bool hit : {false, true}) {
            SCOPED_TRACE(hit ? "after a hit" : "before any hit");
            if (hit) {
                ASSERT_EQ(host().entry_points().submenu_up(200, 100), 2);
            }
            check();
        }
    }
};

TEST_F(PluginContext, APaintAfterDestroyStillUsesTheKeptContext) {
    fields_alone fields(canvas);
    in_each_state(fields, [&] {
        const auto& api = host().entry_points();
        canvas = sample;
        api.update_submenu();
        const auto before_destroy = canvas;
        ASSERT_NE(before_destroy, sample);
        api.destroy();
        canvas = sample;
        api.update_submenu();
        EXPECT_EQ(canvas, before_destroy);
    });
}

TEST_F(PluginContext, NoByteOfTheRecordButTheTwoFieldsIsRead) {
    // Bytes 0 to 827 fault when read; bytes 832 to 835 vary from paint to
    // paint, and the paints agree.
    fields_alone fields(canvas);
    in_each_state(fields, [&] {
        std::vector<std::uint8_t> first;
        for (const std::uint32_t between : {0u, 0xFFFFFFFFu, 0x80000001u, 0x0000FFFFu}) {
            fields.fill_between(between);
            canvas = sample;
            host().entry_points().update_submenu();
            if (first.empty())
                first = canvas;
            else
                EXPECT_EQ(canvas, first) << std::hex << between;
        }
        ASSERT_NE(first, sample);
    });
    const auto& api = host().entry_points();
    // And a record that ends where an inaccessible page begins: nothing past
    // the address field is read.
    os::guarded_block whole;
    ASSERT_TRUE(os::guarded_alloc(PLG_CONTEXT_MIN_SIZE, true, whole));
    const auto bytes = std::int32_t(canvas.size());
    std::uint8_t* pixels = canvas.data();
    std::memcpy(whole.data + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
    std::memcpy(whole.data + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
    ASSERT_EQ(api.init(reinterpret_cast<host_context*>(whole.data)), 1);
    canvas = sample;
    api.update_submenu();
    EXPECT_NE(canvas, sample);
    api.init(nullptr);
    os::guarded_free(whole);
}

} // namespace
