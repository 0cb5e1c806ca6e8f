// The validator linked on its own: a child's output as the validator keeps it,
// whole up to its limits, else its head and its tail from a line's start, with
// the bytes between counted, however the output arrives; and the environment
// a child is given.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "os/child_process.h"
#include "os/child_output.h"

namespace {

TEST(ChildOutput, KeepsTheHeadAndTheTailOfAFloodAndCountsWhatItLeftOut) {
    const std::string flood = "head" + std::string(1000, 'x') + "\nend\n";
    const struct {
        const char* name;
        std::string input;
        std::string kept;
    } cases[] = {
        {"short", "abc\n", "abc\n"},
        {"just past the limits", "headxxxxxxxxxx\nlast\n",
         "head\n[... 11 bytes left out ...]\nlast\n"},
        {"a flood", flood, "head\n[... 1001 bytes left out ...]\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::child_output whole(4, 8), bytewise(4, 8);
        whole.add(c.input.data(), c.input.size());
        for (const char ch : c.input) bytewise.add(&ch, 1);
        EXPECT_EQ(whole.text(), c.kept);
        EXPECT_EQ(bytewise.text(), c.kept);
    }
}

// Each extra replaces every entry of its name, and only of its name (a name
// that another merely starts with is another); what is no NAME=value is left
// out. Names compare exactly on POSIX, without case on Windows.
TEST(ChildEnvironment, ExtrasReplaceTheirNameOnlyAsThePlatformComparesNames) {
    using list = std::vector<std::string>;
    const auto exact = [](char c) { return c; };
    const auto upper = [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); };
    const struct {
        const char* name;
        bool ignore_case;
        list entries, extra, merged;
    } cases[] = {
        {"added", false, {"A=1"}, {"B=2"}, {"A=1", "B=2"}},
        {"replaced, twice over", false, {"A=1", "B=2", "A=3"}, {"A=4"}, {"B=2", "A=4"}},
        {"a longer name kept", false, {"AB=1", "A=2"}, {"A=3"}, {"AB=1", "A=3"}},
        {"an empty value replaces", false, {"A=1"}, {"A="}, {"A="}},
        {"no NAME=value left out", false, {"A=1"}, {"A", "=x", ""}, {"A=1"}},
        {"case kept apart on POSIX", false, {"Path=1"}, {"PATH=2"}, {"Path=1", "PATH=2"}},
        {"case ignored on Windows", true, {"Path=1", "TMP=x"}, {"PATH=2", "tmp=y"},
         {"PATH=2", "tmp=y"}},
        {"in the order given", false, {}, {"B=1", "A=2", "B=3"}, {"A=2", "B=3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list entries = c.entries;
        if (c.ignore_case)
            os::merge_environment(entries, c.extra, upper);
        else
            os::merge_environment(entries, c.extra, exact);
        EXPECT_EQ(entries, c.merged);
    }
}

} // namespace
