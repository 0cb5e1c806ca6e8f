// Where a fault lay, as the child says it before it dies, and what the
// parent makes of a child's notes of faults and slow calls.
#include <gtest/gtest.h>

#include <string>

#include "plg.h"
#include "validator/report_channel.h"
#include "validator/runner.h"
#include "validator/surface.h"

namespace {

std::string said(const void* address, validate::access how) {
    char text[192];
    const std::size_t n = validate::fault_text(address, how, text, sizeof text);
    EXPECT_EQ(n, std::string(text).size());
    return text;
}

TEST(FaultWatch, AFaultIsSaidByItsOffsetFromWhatThePluginWasGiven) {
    using validate::access;
    validate::surface s(true, 1000);
    s.set_length(600);
    const auto* canvas = s.canvas();
    const auto* record = reinterpret_cast<const std::uint8_t*>(s.record());
    const std::uint8_t* page_after_canvas = canvas + 1000;
    const struct {
        const void* address;
        access how;
        std::string text;
    } cases[] = {
        {page_after_canvas, access::write, "wrote canvas_bytes + 400, canvas_bytes 600"},
        {page_after_canvas + 7, access::read, "read canvas_bytes + 407, canvas_bytes 600"},
        {canvas - 1, access::unknown, "touched canvas byte -1, before the canvas's first byte"},
        {record + PLG_CONTEXT_MIN_SIZE, access::read,
         "read context record byte " + std::to_string(PLG_CONTEXT_MIN_SIZE) +
             ", in the guard page past the record"},
    };
    for (const auto& c : cases) EXPECT_EQ(said(c.address, c.how), c.text);
    // A fault anywhere else is not the watch's to say.
    int elsewhere = 0;
    EXPECT_EQ(said(&elsewhere, access::write), "");
}

TEST(FaultWatch, ABlockGoneIsNoLongerWatched) {
    const void* after = nullptr;
    {
        validate::surface s(true, 64);
        after = s.canvas() + 64;
        EXPECT_NE(said(after, validate::access::write), "");
    }
    EXPECT_EQ(said(after, validate::access::write), "");
}

TEST(ChildNotes, TheLastFaultAndTheSlowestCallAreRead) {
    const std::string p = validate::report_prefix;
    const std::string report = p + "call plg_update_submenu\n" + p +
                               "slow plg_submenu_up 2 40\n" + p + "slow plg_update_submenu 3 303\n" +
                               p + "slow plg_submenu_up 3 45\n" + p + "fault wrote canvas_bytes + 0\n" +
                               "plug-in output\n";
    EXPECT_EQ(validate::last_record(report, "fault "), "wrote canvas_bytes + 0");
    EXPECT_EQ(validate::last_record(report, "result "), "");
    EXPECT_EQ(validate::slow_calls_text(report), "; plg_update_submenu took 101 ms a call (3 calls)");
    EXPECT_EQ(validate::slow_calls_text(p + "slow plg_valid x 5\n"), "");
}

} // namespace
