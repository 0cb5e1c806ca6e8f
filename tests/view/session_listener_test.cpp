// The view's title learns the switch's stored value from the session's
// setting events: with no trace at all, there is no printed text to read it from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "classlib_app.h"
#include "gx.h"
#include "host/session.h"
#include "temp_dir.h"
#include "view/session_listener.h"
#include "test_paths.h"

namespace {

const std::string key = "plugin_daz_uvazivad/enable";

TEST(ViewListener, TheStoredValueComesFromTheSettingEventsOfAQuietSession) {
    const struct {
        const char* name;
        const char* settings; // null: no file
        bool read_only;
        std::string after_valid, after_tap;
    } cases[] = {
        {"a fresh file", nullptr, false, key + " = 0", key + " = 1"},
        {"on", "[plugin_daz_uvazivad]\nenable=1\n", false, key + " = 1", key + " = 0"},
        // A read's reason stays with its value.
        {"a word", "[plugin_daz_uvazivad]\nenable=on\n", false,
         key + " = 0 (not an integer in ", key + " = 1"},
        // A write that fails stores nothing: the title keeps what was read.
        {"read-only", "[plugin_daz_uvazivad]\nenable=0\n", true, key + " = 0", key + " = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string file = dir.file("settings.ini");
        if (c.settings != nullptr) write_file(file, c.settings);
        if (c.read_only) {
            ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        }
        gx_reset();
        ASSERT_NE(cl_app_install_keyfile(file.c_str()), nullptr);
        view::view_listener events;
        {
            host::plugin_session session; // no trace
            session.add_listener(&events);
            ASSERT_EQ(session.load(PLUGIN_PATH).status, host::load_status::loaded);
            EXPECT_EQ(events.stored(), "");
            session.valid();
            EXPECT_EQ(events.stored().substr(0, c.after_valid.size()), c.after_valid);
            ASSERT_EQ(session.tap(200, 100), 2);
            EXPECT_EQ(events.stored(), c.after_tap);
        }
        events.clear();
        EXPECT_EQ(events.stored(), "");
        cl_app_uninstall();
    }
}

// The names are the plug-in's bytes: a newline in one cannot break the title.
TEST(ViewListener, NamesAreShownInTheTracesEscapes) {
    view::view_listener events;
    host::setting_event e;
    e.write = true;
    e.section = u"a\nb";
    e.entry = u"\u00e9";
    e.value = -3;
    events.setting(e);
    EXPECT_EQ(events.stored(), "a\\x0ab/\\xc3\\xa9 = -3");
}

} // namespace
