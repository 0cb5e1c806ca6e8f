// Replacing a file beside writers that take no lock: what another writer
// renames in before or after replace_file_if's last look is never lost, and
// nothing but a regular file is ever replaced.
#include "os/replace_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Another writer's rename of a whole file into path.
void rename_in(const std::string& path, const std::string& bytes) {
    write_file(path + ".other", bytes);
    ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

TEST(PlatformReplaceFile, WhatAnotherWriterRenamesInIsNeverReplaced) {
    enum class other { none, before_look, after_look };
    const struct {
        const char* name;
        std::optional<std::string> read; // what the caller read; nullopt: nothing there
        other when;
        os::files::replace_outcome expected;
    } cases[] = {
        {"nobody else", "old", other::none, os::files::replace_outcome::replaced},
        {"nobody else, a new file", std::nullopt, other::none,
         os::files::replace_outcome::replaced},
        {"another writer before the look", "old", other::before_look,
         os::files::replace_outcome::changed},
        {"another writer after the look", "old", other::after_look,
         os::files::replace_outcome::changed},
        {"another writer creates it after the look", std::nullopt, other::after_look,
         os::files::replace_outcome::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("f.ini");
        if (c.read) write_file(path, *c.read);
        if (c.when == other::before_look) rename_in(path, "theirs");
        int looks = 0;
        // The caller's look: is the file at "at" what it read?
        auto is_read = [&](const std::string& at) {
            const std::optional<std::string> now = read_file(at);
            const bool same = now == c.read;
            if (++looks == 1 && c.when == other::after_look) rename_in(path, "theirs");
            return same;
        };
        std::string error;
        const auto outcome = os::files::replace_file_if(path, "mine", 0644, is_read, error);
        EXPECT_EQ(outcome, c.expected) << error;
        const bool other_wrote = c.when != other::none;
        EXPECT_EQ(read_file(path), other_wrote ? "theirs" : "mine");
        // Nothing left beside it: no temporary file, no displaced old one.
        EXPECT_EQ(dir.listing(), "f.ini");
    }
}

TEST(PlatformReplaceFile, NothingButARegularFileIsReplaced) {
    temp_dir dir;
    const struct {
        const char* name;
        int (*make)(const char* path);
    } cases[] = {
        {"fifo", [](const char* p) { return mkfifo(p, 0600); }},
        {"folder", [](const char* p) { return mkdir(p, 0700); }},
        {"link", [](const char* p) { return symlink("elsewhere", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(c.make(path.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        std::string error;
        EXPECT_FALSE(os::files::replace_file(path, "mine", 0644, error));
        EXPECT_EQ(error, "not a regular file");
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(dir.listing(), "fifo folder link");
}

} // namespace
