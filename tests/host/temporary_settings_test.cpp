// A run's own settings store: made afresh in a folder of its own and removed
// with it, whatever a plug-in left there, only by the object that made it; a
// store handed over by another process stays for its maker to remove.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/settings.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// What a plug-in may leave: the settings file, a file and a folder it made
// read-only.
void leave_behind(const std::string& folder) {
    write_file(folder + "/settings.ini", "[plugin]\nenable=1\n");
    write_file(folder + "/kept.txt", "x");
    fs::create_directory(folder + "/locked");
    write_file(folder + "/locked/inside", "y");
    ::chmod((folder + "/kept.txt").c_str(), 0400);
    ::chmod((folder + "/locked").c_str(), 0500);
}

} // namespace

TEST(TemporarySettings, TheMakerRemovesTheStoreWithItsFolder) {
    std::string folder;
    {
        const host::temporary_settings store("test");
        ASSERT_TRUE(store.made()) << std::strerror(store.error());
        EXPECT_TRUE(store.owned());
        folder = store.folder();
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(store.file(), (fs::path(folder) / "settings.ini").string());
        EXPECT_TRUE(fs::path(store.file()).is_absolute());
        // A key as unique as the folder, unless one is given.
        EXPECT_EQ(store.host_key(), "plghost-" + fs::path(folder).filename().string());
        leave_behind(folder);
    }
    EXPECT_FALSE(fs::exists(folder));
    const host::temporary_settings named("test", "plghost-named");
    EXPECT_EQ(named.host_key(), "plghost-named");
}

TEST(TemporarySettings, AStoreHandedOverIsUsedAndLeft) {
    temp_dir dir;
    leave_behind(dir.path());
    {
        const host::temporary_settings store(host::temporary_settings::handed_over{dir.path()});
        ASSERT_TRUE(store.made());
        EXPECT_FALSE(store.owned());
        EXPECT_EQ(store.file(), dir.file("settings.ini"));
        EXPECT_EQ(store.host_key(), "plghost-" + fs::path(dir.path()).filename().string());
    }
    EXPECT_EQ(read_text(dir.file("settings.ini")), "[plugin]\nenable=1\n");
    EXPECT_TRUE(fs::exists(dir.file("locked/inside")));
    ::chmod(dir.file("locked").c_str(), 0700);
}
