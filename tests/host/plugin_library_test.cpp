// The one plug-in library: what a load says, what it resolves, and what its
// listener is told, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "classlib_module.h"
#include "host/plugin_library.h"
#include "later_entry_point.h"
#include "temp_dir.h"
#include "test_paths.h"

namespace {

TEST(PluginLibrary, ALoadSaysLoadedRefusedOrCannotLoadWithTheReasonApart) {
    const struct {
        const char* name;
        std::string path;
        bool class_library_refuses;
        host::load_status status;
        std::vector<std::string> missing;
    } cases[] = {
        {"ours", PLUGIN_PATH, false, host::load_status::loaded, {}},
        {"ours, its registration refused", PLUGIN_PATH, true, host::load_status::refused, {}},
        // It never asks to register, so nothing can refuse it.
        {"plain", PLAIN_PLUGIN, false, host::load_status::loaded, {}},
        {"plain, the class library refusing", PLAIN_PLUGIN, true, host::load_status::loaded, {}},
        {"an entry point missing",
         MISSING_ENTRY_PLUGIN,
         false,
         host::load_status::cannot_load,
         {"plg_submenu_up"}},
        {"no such file",
         std::string(PLAIN_PLUGIN) + ".absent",
         false,
         host::load_status::cannot_load,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int registered = cl_ext_registered_count();
        host::plugin_library library;
        cl_ext_fail_next_init(c.class_library_refuses ? 1 : 0);
        const host::load_result r = library.load(c.path);
        cl_ext_fail_next_init(0);
        EXPECT_EQ(r.status, c.status) << r.error;
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.error.empty(), c.status != host::load_status::cannot_load) << r.error;
        EXPECT_EQ(library.loaded(), c.status == host::load_status::loaded);
        if (!c.missing.empty()) {
            EXPECT_EQ(r.error, "missing entry point plg_submenu_up");
        }
        const auto& api = library.entry_points();
        for (const bool resolved :
             {api.valid != nullptr, api.init != nullptr, api.info != nullptr,
              api.destroy != nullptr, api.update_submenu != nullptr, api.submenu_up != nullptr})
            EXPECT_EQ(resolved, c.status == host::load_status::loaded);
        library.unload();
        // Whatever became of it, it is gone again: nothing left registered.
        EXPECT_EQ(cl_ext_registered_count(), registered);
    }
}

TEST(PluginLibrary, AnythingButARegularFileIsRefusedWithoutWaitingOnIt) {
    // Looked at on a descriptor opened without waiting: a FIFO with no writer
    // would hold the loader's open for good.
    const temp_dir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.plg").c_str(), 0600), 0);
    const std::string paths[] = {dir.path(), dir.file("pipe.plg"), "/dev/zero"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        host::plugin_library library;
        const host::load_result r = library.load(path);
        EXPECT_EQ(r.status, host::load_status::cannot_load);
        EXPECT_EQ(r.error, "not a regular file");
        EXPECT_FALSE(library.loaded());
    }
}

// Writes down what it is told, one line each.
class recorder : public host::plugin_listener {
  public:
    std::vector<std::string> events;

    void before_load(const std::string& path) override {
        events.push_back("before load " + path.substr(path.find_last_of('/') + 1));
    }
    void after_load(const std::string&, const host::load_result& r) override {
        const char* names[] = {"loaded", "refused", "cannot load"};
        events.push_back(std::string("after load: ") + names[int(r.status)]);
    }
    void before_call(const host::plugin_call& c) override {
        events.push_back(std::string("before ") + host::entry_point_name(c.what) + args(c));
    }
    void after_call(const host::plugin_call& c) override {
        std::string result;
        if (c.what == host::entry_point::info)
            result = std::string(" -> ") + c.text;
        else if (c.what == host::entry_point::valid || c.what == host::entry_point::init ||
                 c.what == host::entry_point::submenu_up)
            result = " -> " + std::to_string(c.result);
        events.push_back(std::string("after ") + host::entry_point_name(c.what) + args(c) + result);
    }
    void before_unload() override { events.push_back("before unload"); }
    void after_unload() override { events.push_back("after unload"); }

  private:
    static std::string args(const host::plugin_call& c) {
        if (c.what == host::entry_point::submenu_up)
            return " " + std::to_string(c.x) + " " + std::to_string(c.y);
        if (c.what == host::entry_point::init) return c.context == nullptr ? " null" : " record";
        return "";
    }
};

TEST(PluginLibrary, TheListenerHearsEveryLoadCallAndUnloadOnBothSides) {
    recorder heard;
    std::vector<unsigned char> record(PLG_CONTEXT_MIN_SIZE);
    {
        host::plugin_library library(&heard);
        ASSERT_EQ(library.load(PLAIN_PLUGIN).status, host::load_status::loaded);
        library.valid();
        library.init(reinterpret_cast<host_context*>(record.data()));
        library.info();
        library.update_submenu();
        library.submenu_up(5, 5);
        library.destroy();
        // A second load unloads the first; the end of the library unloads too.
        ASSERT_EQ(library.load(PLAIN_PLUGIN).status, host::load_status::loaded);
    }
    const std::vector<std::string> expected = {
        "before load plain.plg",
        "after load: loaded",
        "before plg_valid",
        "after plg_valid -> 3",
        "before plg_init record",
        "after plg_init record -> 1",
        "before plg_info",
        "after plg_info -> Plain C",
        "before plg_update_submenu",
        "after plg_update_submenu",
        "before plg_submenu_up 5 5",
        "after plg_submenu_up 5 5 -> 2",
        "before plg_destroy",
        "after plg_destroy",
        "before unload",
        "after unload",
        "before load plain.plg",
        "after load: loaded",
        "before unload",
        "after unload",
    };
    EXPECT_EQ(heard.events, expected);
}

TEST(PluginLibrary, ARefusedLoadLeavesNothingToUnload) {
    recorder heard;
    host::plugin_library library(&heard);
    cl_ext_fail_next_init(1);
    EXPECT_EQ(library.load(PLUGIN_PATH).status, host::load_status::refused);
    cl_ext_fail_next_init(0);
    library.unload();
    EXPECT_EQ(heard.events,
              (std::vector<std::string>{"before load DAZ_UVAZIVAD.plg", "after load: refused"}));
}

// An entry point added after the interface's first minor version is
// optional: a plug-in built before it lacks it and loads all the same, the
// entry point said absent; a required one it lacks refuses the load. The
// host interface has none yet, so the table here has one row more than its
// own, a name no plug-in exports.
TEST(PluginLibrary, AnOptionalEntryPointMissingIsAbsentARequiredOneRefusesTheLoad) {
    const struct {
        const char* name;
        int since_minor;
        std::string plugin;
        host::load_status status;
        std::vector<std::string> missing, absent;
    } cases[] = {
        {"optional, lacked", 1, PLAIN_PLUGIN, host::load_status::loaded, {}, {"plg_added_later"}},
        {"required, lacked",
         0,
         PLAIN_PLUGIN,
         host::load_status::cannot_load,
         {"plg_added_later"},
         {}},
        {"optional and a required one lacked",
         1,
         MISSING_ENTRY_PLUGIN,
         host::load_status::cannot_load,
         {"plg_submenu_up"},
         {"plg_added_later"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = table_with_later_row(c.since_minor);
        EXPECT_EQ(table.back().required(), c.since_minor == 0);
        host::plugin_library library(nullptr, table);
        const host::load_result r = library.load(c.plugin);
        EXPECT_EQ(r.status, c.status) << r.error;
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.absent, c.absent);
        EXPECT_EQ(library.loaded(), c.status == host::load_status::loaded);
        if (library.loaded()) {
            EXPECT_EQ(library.valid(), PLG_VALID_YES);
        }
    }
}

} // namespace
