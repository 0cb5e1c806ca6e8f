// The switch's order of events: its state changes before the game-input call,
// and the setting is written after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib_app.h"
#include "gx.h"
#include "plugin/state.h"
#include "temp_dir.h"

namespace {

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        // No settings file exists at this point, so a test that writes none reads the value as 0.
        cl_app* app = cl_app_install_keyfile(settings.c_str());
        cl_app_set_observer(app, on_setting, this);
        gx_set_observer(on_input, this);
        // The switch is a global that outlives each fixture, so it is set to off before and after
        // each test.
        capture_enabled = 0;
    }
    void TearDown() override {
        // The observer holds a pointer to this fixture, so it is removed before the fixture goes
        // away.
        gx_set_observer(nullptr, nullptr);
        cl_app_uninstall();
        capture_enabled = 0;
    }

    // Each event with the switch as it was when the event happened.
    static void on_input(gx_call call, void* user) {
        static_cast<Capture*>(user)->log.push_back(
            std::string(call == gx_call_open ? "open" : "close") + " with " +
            std::to_string(capture_enabled));
    }
    static void on_setting(const cl_profile_event* e, void* user) {
        static_cast<Capture*>(user)->log.push_back(std::string(e->is_write ? "write " : "read ") +
                                                   std::to_string(e->value) + " with " +
                                                   std::to_string(capture_enabled));
    }

    temp_dir dir;
    // Initialised from dir, so it must stay declared after it.
    std::string settings = dir.file("settings.ini");
    std::vector<std::string> log;
};

TEST_F(Capture, ALoadKeepsTheValueAsReadBeforeOpening) {
    write_file(settings, "[plugin_daz_uvazivad]\nenable=5\n");
    load_capture_setting();
    // The read still sees the old state 0, then the 5 is kept as it is rather than reduced to 1,
    // and the open call already sees it.
    EXPECT_EQ(log, (std::vector<std::string>{"read 5 with 0", "open with 5"}));
    EXPECT_EQ(capture_enabled, 5);
}

TEST_F(Capture, AToggleChangesTheStateFirstAndStoresLast) {
    toggle_capture();
    toggle_capture();
    EXPECT_EQ(log, (std::vector<std::string>{"open with 1", "write 1 with 1", "close with 0",
                                             "write 0 with 0"}));
}

TEST_F(Capture, ALoadOfZeroNeverCloses) {
    // Starting from on shows that loading a zero clears the state without a close call, unlike a
    // toggle.
    capture_enabled = 1;
    load_capture_setting();
    EXPECT_EQ(log, (std::vector<std::string>{"read 0 with 1"}));
    EXPECT_EQ(capture_enabled, 0);
}

} // namespace
