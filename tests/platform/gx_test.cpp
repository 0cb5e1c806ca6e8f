/*
 * Checks the open and close counts, the held flag and the observer behind GXOpenInput and
 * GXCloseInput. The fixture passes its calls vector to record as the user pointer, so each
 * observed call adds a row holding the state at that moment. Counts and observer outlast a single
 * test, so the fixture sets them up before and clears them after each one.
 */
#include "gx.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct seen {
    gx_call call;
    int opens;
    int closes;
    int held;
    bool operator==(const seen&) const = default;
};

void record(gx_call call, void* user) {
    static_cast<std::vector<seen>*>(user)->push_back(
        {call, gx_open_count(), gx_close_count(), gx_input_held()});
}

class PlatformGx : public ::testing::Test {
  protected:
    void SetUp() override {
        gx_reset();
        gx_set_observer(record, &calls);
    }
    void TearDown() override {
        // Cleared before the fixture dies, as the observer holds a pointer to calls.
        gx_set_observer(nullptr, nullptr);
        gx_reset();
    }
    std::vector<seen> calls;
};

// The observer runs after the call is counted, so it sees the new state.
TEST_F(PlatformGx, CountsHeldFlagAndObserverFollowEveryCall) {
    EXPECT_EQ(gx_open_count(), 0);
    EXPECT_EQ(gx_input_held(), 0);

    EXPECT_NE(GXOpenInput(), 0);
    EXPECT_NE(GXOpenInput(), 0); // a second open without a close is allowed
    EXPECT_NE(GXCloseInput(), 0);
    EXPECT_NE(GXCloseInput(), 0); // and so is a close of nothing held
    EXPECT_NE(GXOpenInput(), 0);

    // Held is a flag and not a depth: after two opens, a single close already takes it to 0.
    const std::vector<seen> expected{{gx_call_open, 1, 0, 1},
                                     {gx_call_open, 2, 0, 1},
                                     {gx_call_close, 2, 1, 0},
                                     {gx_call_close, 2, 2, 0},
                                     {gx_call_open, 3, 2, 1}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(gx_open_count(), 3);
    EXPECT_EQ(gx_close_count(), 2);
    EXPECT_EQ(gx_input_held(), 1);
}

TEST_F(PlatformGx, ResetZeroesCountsAndKeepsObserver) {
    GXOpenInput();
    gx_reset();
    EXPECT_EQ(gx_open_count(), 0);
    EXPECT_EQ(gx_close_count(), 0);
    EXPECT_EQ(gx_input_held(), 0);

    // Drops the row from the open above, leaving only what the observer sees after the reset.
    calls.clear();
    GXCloseInput();
    EXPECT_EQ(calls, (std::vector<seen>{{gx_call_close, 0, 1, 0}}));
}

TEST_F(PlatformGx, ClearedObserverIsNotCalled) {
    gx_set_observer(nullptr, nullptr);
    GXOpenInput();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(gx_open_count(), 1);
}

} // namespace
