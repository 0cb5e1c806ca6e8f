#include "classlib_app.h"
#include "temp_dir.h"
#include "test_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int fallback = 42; // a default no test file holds

struct event {
    bool is_write;
    std::u16string section;
    std::u16string entry;
    int value;
    bool ok;
    std::optional<std::string> reason;
};

void record(const cl_profile_event* e, void* user) {
    static_cast<std::vector<event>*>(user)->push_back(
        {e->is_write != 0, e->section != nullptr ? e->section : u"(null)",
         e->entry != nullptr ? e->entry : u"(null)", e->value, e->ok != 0,
         e->reason != nullptr ? std::optional<std::string>(e->reason) : std::nullopt});
}

class PlatformSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        app = cl_app_install_keyfile(path.c_str());
        ASSERT_NE(app, nullptr);
        cl_app_set_observer(app, record, &events);
    }
    void TearDown() override { cl_app_uninstall(); }

    int read(const char16_t* section, const char16_t* entry) {
        return cl_app_get_profile_int(app, section, entry, fallback);
    }
    int read() { return read(u"plugin", u"enable"); }
    bool write(const char16_t* section, const char16_t* entry, int value) {
        return cl_app_write_profile_int(app, section, entry, value) != 0;
    }
    bool write(int value) { return write(u"plugin", u"enable", value); }

    temp_dir dir;
    std::string path = dir.file("settings.ini");
    cl_app* app = nullptr;
    std::vector<event> events;
};

TEST(PlatformSettingsApp, InstallReplacesAndUninstallRemoves) {
    EXPECT_EQ(cl_current_app(), nullptr);
    EXPECT_EQ(cl_app_get_profile_int(nullptr, u"s", u"e", 7), 7);
    EXPECT_EQ(cl_app_write_profile_int(nullptr, u"s", u"e", 1), 0);

    temp_dir dir;
    cl_app* first = cl_app_install_keyfile(dir.file("a.ini").c_str());
    EXPECT_EQ(cl_current_app(), first);
    ASSERT_TRUE(cl_app_write_profile_int(first, u"s", u"e", 1));

    cl_app* second = cl_app_install_keyfile(dir.file("b.ini").c_str());
    EXPECT_EQ(cl_current_app(), second);
    EXPECT_EQ(cl_app_get_profile_int(second, u"s", u"e", 7), 7); // its own file

    cl_app_uninstall();
    EXPECT_EQ(cl_current_app(), nullptr);
    cl_app_uninstall(); // nothing installed: nothing happens
}

TEST_F(PlatformSettings, WrittenValuesReadBack) {
    for (int value : {0, 1, 5, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(value);
        events.clear();
        ASSERT_TRUE(write(value));
        EXPECT_EQ(read(), value);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].is_write);
        EXPECT_EQ(events[0].section, u"plugin");
        EXPECT_EQ(events[0].entry, u"enable");
        EXPECT_EQ(events[0].value, value);
        EXPECT_TRUE(events[0].ok);
        EXPECT_EQ(events[0].reason, std::nullopt);
        EXPECT_FALSE(events[1].is_write);
        EXPECT_EQ(events[1].value, value);
        EXPECT_EQ(events[1].reason, std::nullopt);
    }
}

// Another process may change the file between calls.
TEST_F(PlatformSettings, EachReadLoadsTheFileAfresh) {
    ASSERT_TRUE(write(1));
    EXPECT_EQ(read(), 1);
    write_file(path, "[plugin]\nenable=9\n");
    EXPECT_EQ(read(), 9);
    std::remove(path.c_str());
    EXPECT_EQ(read(), fallback);
}

TEST_F(PlatformSettings, NamesAreStoredAsUtf8) {
    ASSERT_TRUE(write(u"r\u00e9glages", u"\u00fcber\u2603", 3));
    EXPECT_EQ(read_file(path), "[r\xc3\xa9glages]\n\xc3\xbc" "ber\xe2\x98\x83=3\n");
    EXPECT_EQ(read(u"r\u00e9glages", u"\u00fcber\u2603"), 3);
}

struct unreadable_case {
    const char* name;
    std::optional<std::string> contents; // nothing: no file at all
    bool has_reason;                     // absence is no failure; damage is
    const char* reason_start = "";       // followed by the path
};

TEST_F(PlatformSettings, AbsentOrUnusableValuesReadAsDefault) {
    const unreadable_case cases[] = {
        {"no file", std::nullopt, false},
        {"empty file", "", false},
        {"entry absent", "[plugin]\nother=1\n", false},
        {"group absent", "[elsewhere]\nenable=1\n", false},
        {"word", "[plugin]\nenable=on\n", true, "not an integer in "},
        {"trailing junk", "[plugin]\nenable=5abc\n", true, "not an integer in "},
        {"empty value", "[plugin]\nenable=\n", true, "not an integer in "},
        {"fraction", "[plugin]\nenable=1.5\n", true, "not an integer in "},
        {"too large", "[plugin]\nenable=99999999999\n", true, "not a 32-bit integer in "},
        {"too small", "[plugin]\nenable=-2147483649\n", true, "not a 32-bit integer in "},
        {"hexadecimal", "[plugin]\nenable=0x10\n", true, "not an integer in "},
        {"key before any group", "enable=1\n[plugin]\n", true, "cannot parse "},
        {"line that is no pair", "[plugin]\nenable=1\ngarbage\n", true, "cannot parse "},
        {"unclosed group", "[plugin\nenable=1\n", true, "cannot parse "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (c.contents) write_file(path, *c.contents);
        events.clear();
        EXPECT_EQ(read(), fallback);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].value, fallback);
        EXPECT_EQ(events[0].reason.has_value(), c.has_reason);
        EXPECT_EQ(events[0].ok, !c.has_reason);
        if (c.has_reason) {
            EXPECT_EQ(events[0].reason->rfind(c.reason_start + path, 0), 0u) << *events[0].reason;
        }
    }
}

TEST_F(PlatformSettings, DirectoryInPlaceOfFileReadsAsDefaultAndRefusesWrite) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(read(), fallback);
    EXPECT_FALSE(write(1));
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(events[1].reason.has_value());
    EXPECT_EQ(events[1].reason->rfind("cannot read " + path, 0), 0u) << *events[1].reason;
    EXPECT_EQ(dir.listing(), "settings.ini");
}

struct keep_case {
    const char* name;
    std::string before;
    const char16_t* section;
    const char16_t* entry;
    std::string after;
};

// Everything but the one value survives a write: comments, blank lines, other
// keys, other groups, translations.
TEST_F(PlatformSettings, WriteKeepsEverythingElse) {
    const std::string head = "# kept by the user\n"
                             "\n"
                             "[other]\n"
                             "# about x\n"
                             "x=1\n"
                             "title=Hello\n"
                             "title[de]=Hallo\n"
                             "\n";
    const keep_case cases[] = {
        {"value replaced", head + "[plugin]\nenable=0\nname=abc\n", u"plugin", u"enable",
         head + "[plugin]\nenable=7\nname=abc\n"},
        {"key added to its group", head + "[plugin]\nname=abc\n", u"plugin", u"enable",
         head + "[plugin]\nname=abc\nenable=7\n"},
        {"group added", head + "[plugin]\nenable=0\n", u"fresh", u"enable",
         head + "[plugin]\nenable=0\n\n[fresh]\nenable=7\n"},
        // GLib sets a comment above the first group apart by a blank line and
        // ends the last line: blank lines and that newline are all it adds.
        {"comment right above the first group", "# mine\n[plugin]\nenable=0", u"plugin", u"enable",
         "# mine\n\n[plugin]\nenable=7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.before);
        ASSERT_TRUE(write(c.section, c.entry, 7));
        EXPECT_EQ(read_file(path), c.after);
    }
}

TEST_F(PlatformSettings, WriteKeepsFileMode) {
    write_file(path, "[plugin]\nenable=0\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write(1));
    EXPECT_EQ(file_mode(path), 0640u);
}

TEST_F(PlatformSettings, WriteCreatesFileAndParentDirectories) {
    const std::string deep = dir.file("a/b/settings.ini");
    cl_app* nested = cl_app_install_keyfile(deep.c_str());
    ASSERT_TRUE(cl_app_write_profile_int(nested, u"plugin", u"enable", 1));
    EXPECT_EQ(read_file(deep), "[plugin]\nenable=1\n");
    EXPECT_EQ(cl_app_get_profile_int(nested, u"plugin", u"enable", fallback), 1);
}

// A plug-in may set the umask to anything once loaded: a new settings file,
// its lock file and the folders made for it get the modes of the umask the
// process started with all the same.
TEST_F(PlatformSettings, ModesDoNotFollowAUmaskSetLater) {
    const mode_t mask = umask(0777);
    umask(mask);
    const std::string deep = dir.file("a/b/settings.ini");
    cl_app* nested = cl_app_install_keyfile(deep.c_str());
    umask(0777);
    const bool written = cl_app_write_profile_int(nested, u"plugin", u"enable", 1) != 0;
    umask(mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(file_mode(deep), 0666u & ~mask);
    EXPECT_EQ(file_mode(deep + ".lock"), 0666u & ~mask);
    EXPECT_EQ(file_mode(dir.file("a")), 0777u & ~mask);
    EXPECT_EQ(file_mode(dir.file("a/b")), 0777u & ~mask);
}

// A lock file of this user's left with no permissions at all (by a writer
// under a plug-in's umask(0777), before modes were set explicitly) is given
// its mode back rather than failing every write for good. Root opens it
// whatever its mode, so the case is one for other users.
TEST_F(PlatformSettings, ALockFileLeftWithoutPermissionsIsRepaired) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens a file of mode 0000";
    const mode_t mask = umask(022);
    umask(mask);
    write_file(path, "[plugin]\nenable=0\n");
    write_file(path + ".lock", "");
    ASSERT_EQ(chmod((path + ".lock").c_str(), 0), 0);
    EXPECT_TRUE(write(1));
    EXPECT_EQ(file_mode(path + ".lock"), 0666u & ~mask);
    EXPECT_EQ(read(), 1);
}

struct refused_case {
    const char* name;
    std::string contents;
    mode_t mode;
    const char* reason_start; // followed by the path
};

// A file the write cannot safely rewrite stays byte for byte as it was, with
// its mode, and no temporary file is left beside it (the lock file stays, as
// after every write that took it).
TEST_F(PlatformSettings, RefusedWriteLeavesFileAsItWas) {
    const refused_case cases[] = {
        {"key before any group", "enable=1\n[plugin]\n", 0644, "cannot parse "},
        {"line that is no pair", "# note\n[plugin]\nenable=0\ngarbage\n", 0644, "cannot parse "},
        {"unclosed group", "[plugin\nenable=0\n", 0644, "cannot parse "},
        {"read-only", "# note\n[plugin]\nenable=0\n", 0444, "read-only: "},
        {"no permissions at all", "[plugin]\nenable=0\n", 0000, "read-only: "},
        // Bytes GLib would not write back as they are: the rest of another
        // program's value after a NUL would be lost, the rest changed.
        {"a NUL in another program's value",
         std::string("[other]\nname=ab\0cd\n[plugin]\nenable=0\n", 37), 0644, "cannot rewrite "},
        {"blanks around '='", "[other]\nx = 1\n[plugin]\nenable=0\n", 0644, "cannot rewrite "},
        {"carriage returns", "[plugin]\r\nenable=0\r\n", 0644, "cannot rewrite "},
        {"a group given twice", "[plugin]\nenable=0\n[other]\nx=1\n[plugin]\ny=2\n", 0644,
         "cannot rewrite "},
        {"an indented key", "[plugin]\n  enable=0\n", 0644, "cannot rewrite "},
        // Exactly the cap: the entry the write adds would take it past.
        {"a write past 1 MiB", "[plugin]\n#" + std::string((1 << 20) - 11, 'x') + "\n", 0644,
         "cannot save "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        write_file(path, c.contents);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        events.clear();

        EXPECT_FALSE(write(1));
        EXPECT_EQ(read_file(path), c.contents);
        EXPECT_EQ(file_mode(path), c.mode);
        const std::string listing = dir.listing();
        EXPECT_TRUE(listing == "settings.ini" || listing == "settings.ini settings.ini.lock")
            << listing;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].is_write);
        EXPECT_FALSE(events[0].ok);
        EXPECT_EQ(events[0].value, 1);
        ASSERT_TRUE(events[0].reason.has_value());
        EXPECT_EQ(events[0].reason->rfind(c.reason_start + path, 0), 0u) << *events[0].reason;
    }
}

// A settings file whose size does not fit 32 bits (sparse, so it costs no
// disk): the 32-bit builds must stat it like any other, not fail with
// EOVERFLOW, and refuse it for what it holds. Its first line is no key file
// line, so the store stops reading there.
TEST_F(PlatformSettings, AFileBeyondFourGibIsRefusedForItsContentsAndKept) {
    const std::string head = "not a key file\n";
    write_file(path, head);
    const long long size = (1LL << 32) + 1;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_LARGEFILE);
        ASSERT_GE(fd, 0);
        // The 64-bit calls by name: this test must make and measure the file
        // whatever offsets the build uses.
        ASSERT_EQ(::ftruncate64(fd, size), 0) << std::strerror(errno);
        ::close(fd);
    }
    EXPECT_EQ(read(), fallback);
    EXPECT_FALSE(write(1));
    ASSERT_EQ(events.size(), 2u);
    for (const event& e : events) {
        ASSERT_TRUE(e.reason.has_value());
        EXPECT_EQ(e.reason->find(std::strerror(EOVERFLOW)), std::string::npos) << *e.reason;
        EXPECT_NE(e.reason->find(path), std::string::npos) << *e.reason;
    }
    struct stat64 st {};
    ASSERT_EQ(::stat64(path.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(static_cast<long long>(st.st_size), size);
    const int fd = ::open(path.c_str(), O_RDONLY | O_LARGEFILE);
    ASSERT_GE(fd, 0);
    std::string start(head.size(), '\0');
    EXPECT_EQ(::read(fd, start.data(), start.size()), ssize_t(start.size()));
    ::close(fd);
    EXPECT_EQ(start, head);
    EXPECT_EQ(dir.listing(), "settings.ini");
}

// Names the key file cannot hold, or would write out as something else.
TEST_F(PlatformSettings, UnusableNamesAreRefused) {
    const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
    struct name_case {
        const char* name;
        const char16_t* section;
        const char16_t* entry;
    };
    const name_case cases[] = {
        {"empty section", u"", u"enable"},
        {"bracket in section", u"a]b", u"enable"},
        {"newline in section", u"a\nb", u"enable"},
        {"empty entry", u"plugin", u""},
        {"equals in entry", u"plugin", u"a=b"},
        {"newline in entry", u"plugin", u"a\nb"},
        {"comment mark first", u"plugin", u"#x"},
        {"leading blank", u"plugin", u" x"},
        {"bad UTF-16 section", lone_surrogate, u"enable"},
        {"bad UTF-16 entry", u"plugin", lone_surrogate},
        {"no section", nullptr, u"enable"},
        {"no entry", u"plugin", nullptr},
    };
    const std::string before = "[plugin]\nenable=0\n";
    write_file(path, before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        EXPECT_FALSE(write(c.section, c.entry, 1));
        EXPECT_EQ(read(c.section, c.entry), fallback);
        EXPECT_EQ(read_file(path), before);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].reason.has_value());
        EXPECT_TRUE(events[1].reason.has_value());
    }
}

// A writer killed at any moment leaves the old file or a new one, complete:
// the file still parses, and the other group and the comment are intact.
TEST(PlatformSettingsCrash, KilledWriterLeavesCompleteFile) {
    temp_dir dir;
    const std::string path = dir.file("settings.ini");
    constexpr int other_keys = 2000; // makes each write long enough to be hit
    auto text_with = [](int enable) {
        std::string s = "# kept by the user\n\n[other]\n";
        for (int i = 0; i < other_keys; ++i) s += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        return s + "\n[plugin]\nenable=" + std::to_string(enable) + "\n";
    };
    write_file(path, text_with(0));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay_ns(0, 20'000'000);

    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            cl_app* app = cl_app_install_keyfile(path.c_str());
            // Bounded, so that a parent that never kills cannot leave it behind.
            for (int i = 1; i < 1'000'000; ++i) {
                if (!cl_app_write_profile_int(app, u"plugin", u"enable", i)) _exit(1);
                if (i == 1 && write(ready[1], "r", 1) != 1) _exit(1);
            }
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        const timespec pause{0, delay_ns(random)};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "the writer failed before its first write";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

        cl_app* app = cl_app_install_keyfile(path.c_str());
        const int enable = cl_app_get_profile_int(app, u"plugin", u"enable", -1);
        ASSERT_GE(enable, 1);
        EXPECT_EQ(cl_app_get_profile_int(app, u"other", u"k1999", -1), 1999);
        // Compared whole, but not printed whole: it is long.
        ASSERT_TRUE(read_file(path) == text_with(enable)) << "the file differs from the one written";
        cl_app_uninstall();
    }

    // The kills may have left temporary files: once a minute old, the next
    // write removes them, and nothing else of the folder.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name != "settings.ini" && name != "settings.ini.lock") left.push_back(name);
    }
    for (const std::string& name : left) {
        const std::time_t then = std::time(nullptr) - 120;
        const timespec times[2] = {{then, 0}, {then, 0}};
        utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
    }
    cl_app* app = cl_app_install_keyfile(path.c_str());
    ASSERT_TRUE(cl_app_write_profile_int(app, u"plugin", u"enable", 0));
    cl_app_uninstall();
    EXPECT_EQ(dir.listing(), "settings.ini settings.ini.lock") << left.size() << " were left";
}

} // namespace

namespace {

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(PlatformSettings, WritesGoThroughALinkToItsTarget) {
    write_file(dir.file("real.ini"), "# kept\n[other]\nx=1\n");
    ASSERT_EQ(symlink("real.ini", path.c_str()), 0);
    EXPECT_TRUE(write(1));
    EXPECT_TRUE(is_link(path));
    const std::string real = read_text(dir.file("real.ini"));
    for (const char* kept : {"# kept\n", "[other]\nx=1\n", "[plugin]\nenable=1\n"})
        EXPECT_NE(real.find(kept), std::string::npos) << real;
    EXPECT_EQ(read(), 1);
}

TEST_F(PlatformSettings, ADanglingLinkIsFollowedToCreateItsTarget) {
    ASSERT_EQ(symlink("sub/new.ini", path.c_str()), 0);
    EXPECT_TRUE(write(1));
    EXPECT_TRUE(is_link(path));
    EXPECT_EQ(read_text(dir.file("sub/new.ini")), "[plugin]\nenable=1\n");
}

TEST_F(PlatformSettings, APipeInPlaceOfTheFileIsNeitherReadNorWritten) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(read(), fallback); // without blocking on the pipe
    EXPECT_FALSE(write(1));
}

} // namespace

namespace {

TEST_F(PlatformSettings, AByteOrderMarkIsReadAndKept) {
    write_file(path, "\xEF\xBB\xBF# mine\n\n[plugin]\nenable=1\n");
    EXPECT_EQ(read(), 1);
    ASSERT_TRUE(write(0));
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF# mine\n\n[plugin]\nenable=0\n");
    EXPECT_EQ(read(), 0);
    for (const auto& e : events) EXPECT_EQ(e.reason, std::nullopt) << *e.reason;
}

// A file past 1 MiB is not read at all (a sparse one makes the case without
// the disk space): the read gives the default with the reason, the write is
// refused and the file kept. 1 MiB itself is a settings file.
TEST_F(PlatformSettings, FilesPastAMebibyteAreNeitherReadNorRewritten) {
    const struct {
        const char* name;
        long long size;
        bool refused;
    } cases[] = {
        {"exactly 1 MiB", 1 << 20, false},
        {"1 MiB and a byte", (1 << 20) + 1, true},
        {"just under 2 GiB, sparse", 0x7ffffff0LL, true},
        {"3 GiB, sparse", 3LL << 30, true},
    };
    const std::string head = "[plugin]\nenable=3\n#";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (c.refused) {
            write_file(path, head);
            const int fd = ::open(path.c_str(), O_WRONLY | O_LARGEFILE);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate64(fd, c.size), 0);
            ::close(fd);
        } else {
            write_file(path, head + std::string(std::size_t(c.size) - head.size() - 1, 'x') + "\n");
        }
        events.clear();
        EXPECT_EQ(read(), c.refused ? fallback : 3);
        EXPECT_EQ(write(4), !c.refused);
        ASSERT_EQ(events.size(), 2u);
        if (c.refused) {
            for (const auto& e : events) {
                ASSERT_TRUE(e.reason.has_value());
                EXPECT_EQ(e.reason->rfind("too large for a settings file (", 0), 0u) << *e.reason;
                EXPECT_NE(e.reason->find("at most 1048576 bytes): " + path), std::string::npos)
                    << *e.reason;
            }
            struct stat64 st {};
            ASSERT_EQ(::stat64(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, c.size);
        } else {
            EXPECT_EQ(read(), 4);
        }
    }
    std::remove(path.c_str());
}

// A write waits for a lock another writer holds, and gives up after the
// store's bound, keeping the file and saying how long it waited. The bound is
// lowered here so that the test does not wait out the default.
TEST_F(PlatformSettings, AWriteWaitsForTheLockWithinABound) {
    write_file(path, "[plugin]\nenable=0\n");
    const int held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(held, LOCK_UN);
    });
    EXPECT_TRUE(write(1)); // within the default bound
    release.join();
    EXPECT_EQ(read(), 1);

    const struct {
        unsigned wait_ms;
        const char* said;
    } bounds[] = {{250, "0.25 s"}, {1000, "1 s"}, {0, "0 s"}};
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.said);
        cl_app* lowered = cl_app_install_keyfile_lock_wait(path.c_str(), b.wait_ms);
        ASSERT_NE(lowered, nullptr);
        cl_app_set_observer(lowered, record, &events);
        events.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(cl_app_write_profile_int(lowered, u"plugin", u"enable", 0));
        // It waited the whole bound, not less.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(b.wait_ms));
        ASSERT_EQ(events.size(), 1u);
        ASSERT_TRUE(events[0].reason.has_value());
        EXPECT_EQ(*events[0].reason, "cannot lock " + path + ": another writer has held " + path +
                                         ".lock for " + b.said);
        EXPECT_EQ(read_file(path), "[plugin]\nenable=1\n");
    }
    ::close(held);
    app = nullptr; // uninstalled with the last one
}

// Writers in four processes, each storing 100 entries of its own group: none
// of the 400 is lost to another's rewrite. Each waits for the lock far longer
// than the store's 10 s: under qemu on a loaded machine one writer can be
// passed over for the lock that long, and give up, which is no lost entry.
TEST(PlatformSettingsConcurrency, WritersInSeveralProcessesLoseNoEntry) {
    temp_dir dir;
    const std::string path = dir.file("settings.ini");
    write_file(path, "# shared\n");
    constexpr int writers = 4, entries = 100;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            cl_app* app = cl_app_install_keyfile_lock_wait(path.c_str(), test_seconds(120) * 1000);
            const std::u16string group = u"writer" + std::u16string(1, char16_t(u'0' + w));
            for (int i = 0; i < entries; ++i) {
                std::u16string key = u"v";
                for (char c : std::to_string(i)) key += char16_t(c);
                if (!cl_app_write_profile_int(app, group.c_str(), key.c_str(), i)) _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    cl_app* app = cl_app_install_keyfile(path.c_str());
    int lost = 0;
    for (int w = 0; w < writers; ++w) {
        const std::u16string group = u"writer" + std::u16string(1, char16_t(u'0' + w));
        for (int i = 0; i < entries; ++i) {
            std::u16string key = u"v";
            for (char c : std::to_string(i)) key += char16_t(c);
            if (cl_app_get_profile_int(app, group.c_str(), key.c_str(), -1) != i) ++lost;
        }
    }
    cl_app_uninstall();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(read_text(path).rfind("# shared\n", 0), 0u);
}

void age(const std::string& path, int seconds) {
    const std::time_t then = std::time(nullptr) - seconds;
    const utimbuf times{then, then};
    ::utime(path.c_str(), &times);
}

// Temporary files that killed writers left are removed by the next
// successful write: only the store's own pattern for this file, only regular
// files, only those older than a minute.
TEST_F(PlatformSettings, AWriteRemovesStaleTemporariesOfItsOwnPatternOnly) {
    write_file(path, "[plugin]\nenable=0\n");
    write_file(dir.file("keep-me"), "precious");
    const struct {
        const char* name;
        int age_seconds;
        bool link;
        bool removed;
    } cases[] = {
        {"settings.ini.Ab3dE9.tmp", 120, false, true},
        {"settings.ini.zzzzzz.tmp", 61 * 60, false, true},
        {"settings.ini.Ab3dE8.tmp", 10, false, false},   // perhaps a live writer's
        {"settings.ini.Ab3dE.tmp", 120, false, false},   // five letters
        {"settings.ini.Ab3dE9.tmp~", 120, false, false}, // not the pattern
        {"settings.ini.Ab-dE9.tmp", 120, false, false},  // not a letter or digit
        {"settings.inx.Ab3dE9.tmp", 120, false, false},  // another file's
        {"settings.ini.Ab3dE7.tmp", 120, true, false},   // a link
    };
    for (const auto& c : cases) {
        const std::string at = dir.file(c.name);
        if (c.link) {
            ASSERT_EQ(symlink("keep-me", at.c_str()), 0);
            const std::time_t then = std::time(nullptr) - c.age_seconds;
            const timespec times[2] = {{then, 0}, {then, 0}};
            utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW);
        } else {
            write_file(at, "partial");
            age(at, c.age_seconds);
        }
    }
    EXPECT_EQ(read(), 0); // a read removes nothing
    for (const auto& c : cases) EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.name)))) << c.name;
    ASSERT_TRUE(write(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.name))),
                  !c.removed);
    }
    EXPECT_EQ(read_text(dir.file("keep-me")), "precious");
}

} // namespace
