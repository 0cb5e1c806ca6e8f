// The entry points, the switch and its stored setting, and registration, as
// a host sees them through the loaded plug-in.
#include <sys/stat.h>

#include <cstring>

#include "plugin_fixture.h"

namespace {

using LoadedPlugin = traced_plugin;

const std::string read0 = "read plugin_daz_uvazivad/enable -> 0";
const std::string read1 = "read plugin_daz_uvazivad/enable -> 1";
const std::string write0 = "write plugin_daz_uvazivad/enable = 0";
const std::string write1 = "write plugin_daz_uvazivad/enable = 1";

TEST_F(LoadedPlugin, InfoBeforeAnythingNamesThePluginAndTouchesNothing) {
    ASSERT_EQ(load(), host::load_status::loaded);
    const char* name = host().entry_points().info();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::memcmp(name, "ZAD Ezedov", 11), 0); // with its terminator
    EXPECT_EQ(host().entry_points().info(), name);
    EXPECT_EQ(take_trace(), lines{});
    EXPECT_EQ(gx_open_count() + gx_close_count(), 0);
}

TEST_F(LoadedPlugin, ResultsAreFixedWhateverIsStored) {
    const struct {
        const char* settings;
        int opens_per_load;
    } cases[] = {
        {"", 0},
        {"[plugin_daz_uvazivad]\nenable=0\n", 0},
        {"[plugin_daz_uvazivad]\nenable=1\n", 1},
        {"[plugin_daz_uvazivad]\nenable=-7\n", 1},
        {"[plugin_daz_uvazivad]\nenable=on\n", 0},
        {"not a key file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        gx_reset();
        ASSERT_EQ(load(c.settings), host::load_status::loaded);
        EXPECT_EQ(host().valid(), 3);
        EXPECT_EQ(host().init(), 1);
        EXPECT_EQ(gx_open_count(), 2 * c.opens_per_load);
        EXPECT_EQ(gx_close_count(), 0);
        host().unload();
    }
}

TEST_F(LoadedPlugin, StoredFiveOpensOnceAndTheNextToggleClosesAndStoresZero) {
    ASSERT_EQ(load("[plugin_daz_uvazivad]\nenable=5\n"), host::load_status::loaded);
    host().valid();
    EXPECT_EQ(take_trace(),
              (lines{"read plugin_daz_uvazivad/enable -> 5", "GXOpenInput", "plg_valid -> 3"}));
    EXPECT_EQ(host().tap(200, 100), 2);
    EXPECT_EQ(take_trace(), (lines{"GXCloseInput", write0, "plg_submenu_up 200 100 -> 2"}));
    EXPECT_NE(read_text(settings_).find("enable=0"), std::string::npos);
}

TEST_F(LoadedPlugin, TwoTogglesFromOffOpenStoreCloseStore) {
    ASSERT_EQ(load(), host::load_status::loaded);
    host().tap(181, 91);
    host().tap(229, 109);
    EXPECT_EQ(take_trace(), (lines{"GXOpenInput", write1, "plg_submenu_up 181 91 -> 2",
                                   "GXCloseInput", write0, "plg_submenu_up 229 109 -> 2"}));
    EXPECT_FALSE(gx_input_held());
}

TEST_F(LoadedPlugin, ValidAndInitWithTheSettingOnOpenTwice) {
    ASSERT_EQ(load("[plugin_daz_uvazivad]\nenable=1\n"), host::load_status::loaded);
    host().valid();
    host().init();
    EXPECT_EQ(take_trace(), (lines{read1, "GXOpenInput", "plg_valid -> 3", read1, "GXOpenInput",
                                   "plg_init -> 1"}));
}

TEST_F(LoadedPlugin, DestroyWithCaptureOnReleasesNothing) {
    ASSERT_EQ(load(), host::load_status::loaded);
    host().init();
    host().tap(200, 100);
    take_trace();
    const std::string stored = read_text(settings_);
    host().destroy();
    EXPECT_EQ(take_trace(), lines{"plg_destroy"});
    EXPECT_TRUE(gx_input_held());
    EXPECT_EQ(read_text(settings_), stored);
    // The switch is still on: the next toggle closes.
    host().tap(200, 100);
    EXPECT_EQ(take_trace().front(), "GXCloseInput");
}

TEST_F(LoadedPlugin, InitTwiceUsesTheSecondRecordAndLoadsTwice) {
    ASSERT_EQ(load(), host::load_status::loaded);
    std::vector<std::uint8_t> canvas_a(PLG_CANVAS_BYTES, 0x80), canvas_b(PLG_CANVAS_BYTES, 0x80);
    std::vector<std::uint8_t> record_a(PLG_CONTEXT_MIN_SIZE), record_b(PLG_CONTEXT_MIN_SIZE);
    for (auto* r : {&record_a, &record_b}) {
        std::uint8_t* pixels = r == &record_a ? canvas_a.data() : canvas_b.data();
        const std::int32_t bytes = PLG_CANVAS_BYTES;
        std::memcpy(r->data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
        std::memcpy(r->data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
    }
    // Artwork that differs from the background, so the paint shows.
    for (std::size_t i = 0; i < canvas_b.size(); i += 7) canvas_b[i] = std::uint8_t(i);
    const auto untouched_a = canvas_a;
    const auto before_b = canvas_b;
    const auto& api = host().entry_points();
    EXPECT_EQ(api.init(reinterpret_cast<host_context*>(record_a.data())), 1);
    EXPECT_EQ(api.init(reinterpret_cast<host_context*>(record_b.data())), 1);
    api.update_submenu();
    EXPECT_EQ(canvas_a, untouched_a);
    EXPECT_NE(canvas_b, before_b);
    EXPECT_EQ(take_trace(), (lines{read0, read0}));
}

TEST_F(LoadedPlugin, WithoutAnApplicationObjectReadsZeroAndSkipsTheWrite) {
    ASSERT_EQ(load("[plugin_daz_uvazivad]\nenable=1\n"), host::load_status::loaded);
    cl_app_uninstall();
    EXPECT_EQ(host().valid(), 3);
    EXPECT_EQ(gx_open_count(), 0);
    EXPECT_EQ(host().tap(200, 100), 2);
    EXPECT_EQ(gx_open_count(), 1);
    EXPECT_EQ(take_trace(),
              (lines{"plg_valid -> 3", "GXOpenInput", "plg_submenu_up 200 100 -> 2"}));
    EXPECT_EQ(read_text(settings_), "[plugin_daz_uvazivad]\nenable=1\n");
}

TEST_F(LoadedPlugin, AFailedWriteStillTogglesAndLeavesTheFile) {
    const std::string original = "[plugin_daz_uvazivad]\nenable=0\n";
    write_file(settings_, original);
    ASSERT_EQ(chmod(settings_.c_str(), 0444), 0);
    ASSERT_EQ(load(), host::load_status::loaded);
    EXPECT_EQ(host().tap(200, 100), 2);
    const auto trace = take_trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0], "GXOpenInput");
    EXPECT_EQ(trace[1].rfind(write1 + " failed: ", 0), 0u) << trace[1];
    EXPECT_EQ(read_text(settings_), original);
    host().tap(200, 100);
    EXPECT_EQ(take_trace().front(), "GXCloseInput");
}

TEST_F(LoadedPlugin, TheHitRectangleIsStrictOnEverySide) {
    const struct {
        std::int32_t x, y, result;
    } taps[] = {
        {181, 91, 2},
        {229, 109, 2},
        {200, 100, 2},
        {181, 109, 2},
        {229, 91, 2},
        {180, 100, 0},
        {230, 100, 0},
        {200, 90, 0},
        {200, 110, 0},
        {180, 90, 0},
        {230, 110, 0},
        {0, 0, 0},
        {-200, 100, 0},
        {200, -100, 0},
        {INT32_MIN, INT32_MIN, 0},
        {INT32_MAX, INT32_MAX, 0},
        {INT32_MIN, 100, 0},
        {200, INT32_MAX, 0},
    };
    ASSERT_EQ(load(), host::load_status::loaded);
    for (const auto& t : taps) {
        SCOPED_TRACE(testing::Message() << t.x << "," << t.y);
        const int opens = gx_open_count(), closes = gx_close_count();
        const std::string stored = read_text(settings_);
        EXPECT_EQ(host().tap(t.x, t.y), t.result);
        const auto trace = take_trace();
        if (t.result == 0) {
            EXPECT_EQ(trace.size(), 1u);
            EXPECT_EQ(gx_open_count() + gx_close_count(), opens + closes);
            EXPECT_EQ(read_text(settings_), stored);
        } else {
            EXPECT_EQ(trace.size(), 3u);
            EXPECT_EQ(gx_open_count() + gx_close_count(), opens + closes + 1);
        }
    }
}

TEST_F(LoadedPlugin, RegistersWithOneLinkWhileLoaded) {
    const int before = cl_ext_registered_count();
    ASSERT_EQ(load(), host::load_status::loaded);
    EXPECT_EQ(cl_ext_registered_count(), before + 1);
    void* instance = cl_ext_registered_instance(before);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(cl_ext_link_count(instance), 1);
    host().unload();
    EXPECT_FALSE(cl_ext_is_registered(instance));
    EXPECT_EQ(cl_ext_registered_count(), before);
    EXPECT_EQ(take_trace(), (lines{"unregister", "unload"}));
}

TEST_F(LoadedPlugin, ARefusedRegistrationIsReportedAndUnloaded) {
    const int before = cl_ext_registered_count();
    cl_ext_fail_next_init(1);
    EXPECT_EQ(load(), host::load_status::refused);
    EXPECT_FALSE(host().loaded());
    EXPECT_EQ(cl_ext_registered_count(), before);
}

} // namespace
