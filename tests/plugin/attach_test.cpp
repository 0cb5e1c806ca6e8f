// The attach and detach logic, driven with each of the loader's notifications.
#include <gtest/gtest.h>

#include "classlib_module.h"
#include "plugin/attach.h"

namespace {

// Only the address of this object matters: it is the handle under which the tests register and
// look up the module.
int instance_tag;
void* const instance = &instance_tag;

class Attach : public ::testing::Test {
  protected:
    void TearDown() override {
        // Failures armed by a test are cleared first, so none carries over into the next test. The
        // detach then runs even after a test that detached itself or never got registered, and the
        // record is zeroed to give the next attach a blank one.
        cl_ext_fail_next_init(0);
        cl_ext_fail_next_link(0);
        attach_notify(instance, loader_reason::process_detach);
        extension_module = {};
    }
};

TEST_F(Attach, ProcessAttachRegistersWithOneLinkAndDetachUnregisters) {
    const int before = cl_ext_registered_count();
    EXPECT_EQ(attach_notify(instance, loader_reason::process_attach), 1);
    EXPECT_TRUE(cl_ext_is_registered(instance));
    EXPECT_EQ(cl_ext_link_count(instance), 1);
    EXPECT_EQ(cl_ext_registered_count(), before + 1);
    EXPECT_EQ(attach_notify(instance, loader_reason::process_detach), 1);
    EXPECT_FALSE(cl_ext_is_registered(instance));
    EXPECT_EQ(cl_ext_registered_count(), before);
}

TEST_F(Attach, FailedInitialisationRefusesTheLoadAndCreatesNoLink) {
    cl_ext_fail_next_init(1);
    EXPECT_EQ(attach_notify(instance, loader_reason::process_attach), 0);
    EXPECT_FALSE(cl_ext_is_registered(instance));
    // A refused load must leave neither a registration nor a link behind, so both are checked
    // after the 0 result.
    EXPECT_EQ(cl_ext_link_count(instance), 0);
}

TEST_F(Attach, FailedLinkAllocationStillAcceptsTheLoad) {
    cl_ext_fail_next_link(1);
    EXPECT_EQ(attach_notify(instance, loader_reason::process_attach), 1);
    EXPECT_TRUE(cl_ext_is_registered(instance));
    // Registered with no links is the state that sets this case apart from a refused load, which
    // has neither.
    EXPECT_EQ(cl_ext_link_count(instance), 0);
}

TEST_F(Attach, ThreadNotificationsChangeNothing) {
    // The first pass runs with nothing registered, the second after one attach, so both states
    // meet both thread notifications.
    for (bool attached : {false, true}) {
        if (attached) {
            ASSERT_EQ(attach_notify(instance, loader_reason::process_attach), 1);
        }
        const int count = cl_ext_registered_count();
        const int links = cl_ext_link_count(instance);
        for (auto reason : {loader_reason::thread_attach, loader_reason::thread_detach}) {
            EXPECT_EQ(attach_notify(instance, reason), 1);
            EXPECT_EQ(cl_ext_registered_count(), count);
            EXPECT_EQ(cl_ext_is_registered(instance) != 0, attached);
            EXPECT_EQ(cl_ext_link_count(instance), links);
        }
    }
}

TEST_F(Attach, DetachTerminatesThisModuleOnly) {
    int other_tag;
    cl_ext_module other{};
    // The second module is registered under the address of a different local, which keeps the two
    // entries apart.
    ASSERT_NE(cl_ext_module_init(&other, &other_tag), 0);
    ASSERT_NE(cl_ext_link_create(&other, 0), nullptr);
    ASSERT_EQ(attach_notify(instance, loader_reason::process_attach), 1);
    attach_notify(instance, loader_reason::process_detach);
    EXPECT_FALSE(cl_ext_is_registered(instance));
    EXPECT_TRUE(cl_ext_is_registered(&other_tag));
    EXPECT_EQ(cl_ext_link_count(&other_tag), 1);
    // The record and its tag are locals of this test, so their registration has to end before it
    // returns.
    cl_ext_module_term(&other, 1);
}

} // namespace
