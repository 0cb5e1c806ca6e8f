// The plug-in's output held apart: what was written to descriptors 1 and 2
// while held is handed over and they are put back; one the plug-in closed or
// replaced is left so, and not held again; what a process left in the files
// unreleased is read after it; past the bound, counted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "os/plugin_output.h"

namespace {

// The file a descriptor is on (device, inode), or none.
std::pair<dev_t, ino_t> file_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
}

void put(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
}

TEST(OsPluginOutput, HandsOverWhatWasWrittenAndPutsBackWhatThePluginLeft) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const struct {
        const char* name;
        std::function<void()> plugin; // what the plug-in does while held
        std::string out, err;         // handed over
        bool out_back;                // fd 1 put back where it was
    } cases[] = {
        {"both streams, a last line without its newline", [] { put(1, "one\ntwo"); put(2, "err\n"); },
         "one\ntwo", "err\n", true},
        {"nothing written", [] {}, "", "", true},
        {"fd 1 closed", [] { ::close(1); }, "", "", false},
        {"fd 1 replaced", [&] { ::dup2(null, 1); put(1, "gone"); }, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fflush(nullptr);
        const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3), err = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        const auto out_file = file_of(1), err_file = file_of(2);
        os::plugin_output::released r, again;
        std::pair<dev_t, ino_t> out_after, err_after, out_later;
        {
            os::plugin_output printed;
            printed.hold();
            c.plugin();
            r = printed.release(1 << 10);
            out_after = file_of(1);
            err_after = file_of(2);
            // Held again: a stream the plug-in took stays as it left it.
            printed.hold();
            out_later = file_of(1);
            again = printed.release(1 << 10);
        }
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
        EXPECT_EQ(r.out.text, c.out);
        EXPECT_EQ(r.err.text, c.err);
        EXPECT_EQ(out_after == out_file, c.out_back);
        EXPECT_EQ(err_after, err_file);
        // Held again where put back; else left as the plug-in left it.
        if (c.out_back)
            EXPECT_NE(out_later, out_file);
        else
            EXPECT_EQ(out_later, out_after);
        EXPECT_EQ(again.out.text + again.err.text, "");
    }
    ::close(null);
}

TEST(OsPluginOutput, CountsPastTheBoundAndLeavesTheUnreleasedForAfter) {
    std::fflush(nullptr);
    const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    os::plugin_output::released cut, left;
    {
        os::plugin_output printed;
        printed.hold();
        put(1, std::string(100, 'x'));
        cut = printed.release(10);
        printed.hold();
        // Through C's buffer: flushed into the file by release, or here.
        std::printf("ended here");
        std::fflush(stdout);
        left = printed.left(1 << 10);
        printed.release(0);
    }
    ::dup2(out, 1);
    ::close(out);
    EXPECT_EQ(cut.out.text, std::string(10, 'x'));
    EXPECT_EQ(cut.out.more, 90u);
    EXPECT_EQ(left.out.text, "ended here");
    EXPECT_EQ(left.out.more, 0u);
}

} // namespace
