// The validator linked on its own: a child's output as the validator keeps it,
// whole up to its limits, else its head and its tail from a line's start, with
// the bytes between counted, however the output arrives.
#include <gtest/gtest.h>

#include <string>

#include "validator/child_output.h"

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
        validate::child_output whole(4, 8), bytewise(4, 8);
        whole.add(c.input.data(), c.input.size());
        for (const char ch : c.input) bytewise.add(&ch, 1);
        EXPECT_EQ(whole.text(), c.kept);
        EXPECT_EQ(bytewise.text(), c.kept);
    }
}

} // namespace
