// The session's events: what a listener is told of one tap, in order, and the
// trace, which is the listener that prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "classlib_app.h"
#include "gx.h"
#include "host/session.h"
#include "temp_dir.h"
#include "test_paths.h"

namespace {

// Writes down every event, one line each.
class recorder : public host::session_listener {
  public:
    std::vector<std::string> events;
    // The instance of the latest registration, kept so that an unregistration can be matched
    // against it. Events say whether the two agree instead of printing an address.
    void* registered = nullptr;

    void before_load(const std::string& path) override {
        events.push_back("loading " + path.substr(path.find_last_of('/') + 1));
    }
    void after_load(const std::string&, const host::load_result& r) override {
        const char* names[] = {"loaded", "refused", "cannot load"};
        events.push_back(std::string("load: ") + names[int(r.status)]);
    }
    void before_call(const host::plugin_call& c) override {
        events.push_back(std::string("calling ") + host::entry_point_name(c.what) + args(c));
    }
    void after_call(const host::plugin_call& c) override {
        std::string result;
        if (c.what == host::entry_point::info)
            result = std::string(" -> ") + c.text;
        else if (c.what == host::entry_point::valid || c.what == host::entry_point::init ||
                 c.what == host::entry_point::submenu_up)
            result = " -> " + std::to_string(c.result);
        events.push_back(std::string("called ") + host::entry_point_name(c.what) + args(c) +
                         result);
    }
    void before_unload() override { events.push_back("unloading"); }
    void after_unload() override { events.push_back("unloaded"); }
    void game_input(bool open) override {
        events.push_back(open ? "game input opened" : "game input closed");
    }
    void setting(const host::setting_event& e) override {
        events.push_back(std::string(e.write ? "write " : "read ") + e.key() + " " +
                         std::to_string(e.value) + (e.named ? "" : " unnamed") +
                         (e.ok ? "" : " not done") +
                         (e.reason.empty() ? "" : " (" + e.reason + ")"));
    }
    void registration(bool on, void* instance) override {
        // The end of a registration names the instance that registered.
        if (on) registered = instance;
        events.push_back(std::string(on ? "registered" : "unregistered") +
                         (instance != nullptr && instance == registered ? "" : " another"));
    }
    void note(const std::string& line) override { events.push_back("note " + line); }

  private:
    static std::string args(const host::plugin_call& c) {
        if (c.what == host::entry_point::submenu_up)
            return " " + std::to_string(c.x) + " " + std::to_string(c.y);
        if (c.what == host::entry_point::init) return c.context == nullptr ? " null" : " record";
        return "";
    }
};

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        gx_reset();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // an installed application object.
        ASSERT_NE(cl_app_install_keyfile(dir_.file("settings.ini").c_str()), nullptr);
    }
    void TearDown() override { cl_app_uninstall(); }

    // plghost run PLUGIN valid init info paint tap:200,100 destroy.
    static void typical_tap(host::plugin_session& s) {
        ASSERT_EQ(s.load(PLUGIN_PATH).status, host::load_status::loaded);
        s.valid();
        s.init();
        s.info();
        s.paint();
        s.tap(200, 100);
        s.destroy();
        s.unload();
    }

    // Destroyed with the fixture, after TearDown has uninstalled the application object that uses
    // a file in it.
    temp_dir dir_;
};

TEST_F(Session, AListenerIsToldEveryEventOfATapInOrder) {
    recorder heard;
    {
        host::plugin_session session;
        session.add_listener(&heard);
        typical_tap(session);
    }
    const std::string key = "plugin_daz_uvazivad/enable";
    const std::vector<std::string> expected = {
        "loading DAZ_UVAZIVAD.plg",
        // The plug-in registers while it is loaded; its switch is read by
        // the calls.
        "registered",
        "load: loaded",
        "calling plg_valid",
        "read " + key + " 0",
        "called plg_valid -> 3",
        "calling plg_init record",
        "read " + key + " 0",
        "called plg_init record -> 1",
        "calling plg_info",
        "called plg_info -> ZAD Ezedov",
        "calling plg_update_submenu",
        "called plg_update_submenu",
        "calling plg_submenu_up 200 100",
        "game input opened",
        "write " + key + " 1",
        "called plg_submenu_up 200 100 -> 2",
        "calling plg_destroy",
        "called plg_destroy",
        "unloading",
        "unregistered",
        "unloaded",
    };
    EXPECT_EQ(heard.events, expected);
}

TEST_F(Session, TheTracePrintsTheTypicalTapAsPlghostRunDoes) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        host::plugin_session session(out);
        typical_tap(session);
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
    std::fclose(out);
    // plghost run's own test holds its output to the same file.
    const std::optional<std::string> golden = read_file(TYPICAL_TAP_TRACE);
    ASSERT_TRUE(golden.has_value()) << "cannot read " << TYPICAL_TAP_TRACE;
    EXPECT_EQ(text, *golden);
}

TEST_F(Session, ListenersHearInTheOrderAddedUntilRemoved) {
    recorder first, second;
    host::plugin_session session;
    session.add_listener(&first);
    session.add_listener(&second);
    session.trace("both");
    session.remove_listener(&first);
    session.trace("second only");
    EXPECT_EQ(first.events, (std::vector<std::string>{"note both"}));
    EXPECT_EQ(second.events, (std::vector<std::string>{"note both", "note second only"}));
}

// The store's events come from the application object the session watches:
// after another is installed, from that one once the session is told. A null
// name is no name, not an empty one.
TEST_F(Session, SettingsInstalledLaterAreHeardOnceWatched) {
    recorder heard;
    host::plugin_session session;
    session.add_listener(&heard);
    ASSERT_NE(cl_app_install_keyfile(dir_.file("other.ini").c_str()), nullptr);
    cl_app_write_profile_int(cl_current_app(), u"s", u"e", 6);
    session.watch_settings();
    cl_app_write_profile_int(cl_current_app(), u"s", u"e", 7);
    cl_app_get_profile_int(cl_current_app(), nullptr, u"e", 4);
    EXPECT_EQ(heard.events, (std::vector<std::string>{
                                "write s/e 7",
                                "read /e 4 unnamed not done (no section or entry name)",
                            }));
}

// The stand-ins' observers are the process's: a second session while one
// lives is refused, and the first keeps hearing the platform; once it is
// gone another may be made.
TEST_F(Session, ASecondLiveSessionIsRefusedAndTheFirstKeepsTheObservers) {
    recorder heard;
    {
        host::plugin_session first;
        first.add_listener(&heard);
        try {
            host::plugin_session second;
            ADD_FAILURE() << "a second session was made while the first lives";
        } catch (const host::second_session& e) {
            EXPECT_STREQ(e.what(), "a second plug-in session while one is live: the platform "
                                   "stand-ins' observers are the process's, one session's at a "
                                   "time");
        }
        GXOpenInput();
        GXCloseInput();
    }
    EXPECT_EQ(heard.events, (std::vector<std::string>{"game input opened", "game input closed"}));
    host::plugin_session after;
    after.trace("made");
}

} // namespace
