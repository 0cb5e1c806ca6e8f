/*
 * Exercises the registry of extension modules: registering a record under an instance handle,
 * creating links on it and terminating it, with failures armed on demand. The registry is shared
 * by all the tests, so the fixture empties it after each one. An observer writes every
 * registration change into the fixture's vector, together with the count it reads from inside the
 * callback.
 */
#include "classlib_module.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct change {
    int registered;
    void* instance;
    int count_then; // what the registry said from inside the observer
    bool operator==(const change&) const = default;
};

void record(int registered, void* instance, void* user) {
    static_cast<std::vector<change>*>(user)->push_back({registered, instance, cl_ext_registered_count()});
}

// Instance handles are only compared, never followed.
void* const first_instance = reinterpret_cast<void*>(0x1000);
void* const second_instance = reinterpret_cast<void*>(0x2000);

// The state of a record that is not registered: both a refused init and a termination must leave
// it like this.
bool is_zero(const cl_ext_module& m) { return m.instance == nullptr && m.links == nullptr && m.initialised == 0; }

class PlatformRegistration : public ::testing::Test {
  protected:
    void SetUp() override { cl_ext_set_observer(record, &changes); }
    // The observer goes first, so the final cleanup isn't recorded. Then unused armed failures are
    // dropped, and every module is unregistered before the records in this fixture are destroyed.
    void TearDown() override {
        cl_ext_set_observer(nullptr, nullptr);
        cl_ext_fail_next_init(0);
        cl_ext_fail_next_link(0);
        cl_ext_module_term(nullptr, 0);
    }
    cl_ext_module first{};
    cl_ext_module second{};
    std::vector<change> changes;
};

TEST_F(PlatformRegistration, InitLinkTerm) {
    ASSERT_TRUE(cl_ext_module_init(&first, first_instance));
    EXPECT_EQ(cl_ext_registered_count(), 1);
    EXPECT_TRUE(cl_ext_is_registered(first_instance));
    EXPECT_EQ(cl_ext_link_count(first_instance), 0);

    EXPECT_NE(cl_ext_link_create(&first, 0), nullptr);
    EXPECT_EQ(cl_ext_link_count(first_instance), 1);

    // The second argument 1 terminates just the given module. Its links go with it, so the count
    // for the instance returns to 0.
    cl_ext_module_term(&first, 1);
    EXPECT_EQ(cl_ext_registered_count(), 0);
    EXPECT_FALSE(cl_ext_is_registered(first_instance));
    EXPECT_EQ(cl_ext_link_count(first_instance), 0);

    // Terminated records can be registered again, as a reloaded module would.
    ASSERT_TRUE(cl_ext_module_init(&first, first_instance));
    EXPECT_EQ(cl_ext_link_count(first_instance), 0);
}

TEST_F(PlatformRegistration, LinkNeedsRegisteredModule) {
    // The record is zeroed but was never registered, so it is turned down just as the null one is,
    // and asking does not register it.
    EXPECT_EQ(cl_ext_link_create(&first, 0), nullptr);
    EXPECT_EQ(cl_ext_link_create(nullptr, 0), nullptr);
    EXPECT_EQ(cl_ext_registered_count(), 0);
}

TEST_F(PlatformRegistration, ArmedInitFailuresRefuseAndCreateNothing) {
    // Arms two failures, and each refused init uses up one. The third attempt, at the end,
    // therefore succeeds with the same record.
    cl_ext_fail_next_init(2);
    EXPECT_FALSE(cl_ext_module_init(&first, first_instance));
    EXPECT_FALSE(cl_ext_module_init(&first, first_instance));
    EXPECT_TRUE(is_zero(first));
    EXPECT_EQ(cl_ext_registered_count(), 0);
    EXPECT_FALSE(cl_ext_is_registered(first_instance));
    EXPECT_EQ(cl_ext_link_create(&first, 0), nullptr);
    EXPECT_TRUE(changes.empty());

    EXPECT_TRUE(cl_ext_module_init(&first, first_instance)); // the failures are used up
}

TEST_F(PlatformRegistration, ArmedLinkFailureLeavesModuleRegisteredWithoutLink) {
    ASSERT_TRUE(cl_ext_module_init(&first, first_instance));
    cl_ext_fail_next_link(1);
    // The failure costs only this link: the module stays registered, and the next attempt succeeds
    // without another init.
    EXPECT_EQ(cl_ext_link_create(&first, 0), nullptr);
    EXPECT_TRUE(cl_ext_is_registered(first_instance));
    EXPECT_EQ(cl_ext_link_count(first_instance), 0);

    EXPECT_NE(cl_ext_link_create(&first, 0), nullptr);
    EXPECT_EQ(cl_ext_link_count(first_instance), 1);
}

TEST_F(PlatformRegistration, TerminatingOneModuleLeavesTheOther) {
    ASSERT_TRUE(cl_ext_module_init(&first, first_instance));
    ASSERT_TRUE(cl_ext_module_init(&second, second_instance));
    ASSERT_NE(cl_ext_link_create(&first, 0), nullptr);
    ASSERT_NE(cl_ext_link_create(&second, 0), nullptr);
    ASSERT_NE(cl_ext_link_create(&second, 1), nullptr);
    EXPECT_EQ(cl_ext_registered_count(), 2);

    cl_ext_module_term(&first, 1);
    EXPECT_FALSE(cl_ext_is_registered(first_instance));
    EXPECT_TRUE(cl_ext_is_registered(second_instance));
    // Both links of the second module survive the end of the first.
    EXPECT_EQ(cl_ext_link_count(second_instance), 2);
    EXPECT_TRUE(is_zero(first));

    cl_ext_module_term(&first, 1); // already gone: nothing changes
    EXPECT_EQ(cl_ext_registered_count(), 1);
}

TEST_F(PlatformRegistration, TermOfAllUnregistersEveryModule) {
    ASSERT_TRUE(cl_ext_module_init(&first, first_instance));
    ASSERT_TRUE(cl_ext_module_init(&second, second_instance));
    // With 0 as the second argument the record passed does not limit the effect: the second module
    // is unregistered and its record zeroed as well.
    cl_ext_module_term(&first, 0);
    EXPECT_EQ(cl_ext_registered_count(), 0);
    EXPECT_TRUE(is_zero(second));
}

// The observer may query the registry, and sees it already changed.
TEST_F(PlatformRegistration, ObserverSeesEachRegistrationChange) {
    cl_ext_module refused{};
    ASSERT_TRUE(cl_ext_module_init(&first, first_instance));
    ASSERT_TRUE(cl_ext_module_init(&second, second_instance));
    // A repeated init succeeds but changes nothing, so it adds no row and the count stays at 2.
    ASSERT_TRUE(cl_ext_module_init(&second, second_instance)); // already registered
    cl_ext_fail_next_init(1);
    ASSERT_FALSE(cl_ext_module_init(&refused, reinterpret_cast<void*>(0x3000)));
    ASSERT_NE(cl_ext_link_create(&second, 0), nullptr);
    cl_ext_module_term(&second, 1);
    cl_ext_module_term(&second, 1);
    cl_ext_module_term(&first, 1);

    // Eight registry calls give four rows. The repeated init, the refused one, the link and the
    // second termination are silent. In the third row the count is already down from 2 to 1, as
    // the observer runs after the change.
    const std::vector<change> expected{
        {1, first_instance, 1}, {1, second_instance, 2}, {0, second_instance, 1}, {0, first_instance, 0}};
    EXPECT_EQ(changes, expected);
}

} // namespace
