// plghost new: the project it writes, the folders it refuses, and the names
// it gives. (The project building and validating on each target is the SDK
// test's, from the packages.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/new_project.h"
#include "os/new_files.h"
#include "plg.h"
#include "temp_dir.h"

namespace {

struct outcome {
    int status;
    std::string out, err;
};

outcome run_new(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = cli::new_command(int(argv.size()), argv.data());
    outcome o{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return o;
}

TEST(NewProject, NamesComeFromTheFoldersLastPart) {
    const struct {
        const char* dir;
        const char* name;
    } cases[] = {
        {"night-mode", "night_mode"},
        {"Night Mode", "night_mode"},
        {"work/plugins/Blue--Glow/", "blue_glow"},
        {"x.y_z", "x_y_z"},
        {"2night", "plugin_2night"},
        {"---", "plugin"},
        {"\xc3\x84\xc3\x96", "plugin"}, // letters outside ASCII are no C identifier's
        {"__Dim__", "dim"},
        // Target names CMake keeps for itself, as a leading digit.
        {"test", "plugin_test"},
        {"All", "plugin_all"},
        {"help", "plugin_help"},
        {"clean", "plugin_clean"},
        {"install", "plugin_install"},
        {"Zero Check", "plugin_zero_check"},
        {"tests", "tests"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::new_project_name(c.dir), c.name) << c.dir;
}

class NewProjectIn : public ::testing::Test {
  protected:
    temp_dir dir_;
};

TEST_F(NewProjectIn, RefusalsSayWhyInOneLineAndMakeNothing) {
    std::filesystem::create_directory(dir_.file("full"));
    write_file(dir_.file("full/keep.txt"), "the author's own");
    write_file(dir_.file("a-file"), "not a folder");
    std::filesystem::create_directory(dir_.file("empty"));
    // Links, whether they lead anywhere or not, are names that exist.
    std::filesystem::create_symlink("nowhere", dir_.file("dangling"));
    std::filesystem::create_symlink("empty", dir_.file("to-empty"));
    const std::string before = dir_.listing();
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        // (A bad command line is in the table of every command's, plghost_test.)
        {{""}, "plghost: new needs a folder, not an empty name"},
        {{dir_.file("full")}, "plghost: " + dir_.file("full") +
                                  " exists and is not empty: name a new or an empty folder"},
        {{"--with-settings", dir_.file("a-file")}, "plghost: " + dir_.file("a-file") + " exists and is not a folder"},
        {{dir_.file("a-file/sub")}, "plghost: cannot create " + dir_.file("a-file/sub") + ": "},
        {{dir_.file("dangling")},
         "plghost: " + dir_.file("dangling") + " is a link: name a new or an empty folder"},
        {{dir_.file("to-empty")},
         "plghost: " + dir_.file("to-empty") + " is a link: name a new or an empty folder"},
        {{dir_.file("dangling/sub")},
         "plghost: cannot create " + dir_.file("dangling/sub") + ": " + dir_.file("dangling") +
             " is a link that leads to no folder"},
    };
    for (const auto& c : cases) {
        const outcome o = run_new(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(o.status, 2) << label;
        EXPECT_EQ(o.err.substr(0, c.first_line.size()), c.first_line) << label;
        // The reason in one line.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << label << ": " << o.err;
        EXPECT_EQ(o.out, "") << label;
        EXPECT_EQ(dir_.listing(), before) << label;
    }
    EXPECT_EQ(read_text(dir_.file("full/keep.txt")), "the author's own");
    EXPECT_EQ(read_text(dir_.file("a-file")), "not a folder");
    EXPECT_EQ(std::filesystem::read_symlink(dir_.file("dangling")), "nowhere");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("empty")));
}

// Everything under path, links as links, one "name" or "name -> target" a line.
std::string tree(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path)) {
        std::string name = e.path().lexically_relative(path).generic_string();
        if (e.is_symlink()) name += " -> " + fs::read_symlink(e.path()).string();
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const auto& n : names) all += n + "\n";
    return all;
}

TEST_F(NewProjectIn, TheUndoTakesBackWhatThisRunMadeAndNothingElse) {
    // Another program at work in the folder between new's steps: what it put
    // there is never written through nor removed.
    namespace fs = std::filesystem;
    const std::string theirs = dir_.file("theirs.txt");
    const struct {
        const char* what;
        std::string folder;
        std::function<void()> meanwhile;
        std::string refused; // the second file's error
        std::string left;    // tree() of the test's folder after the undo
    } cases[] = {
        {"a link planted at the next name", "p/q",
         [&] { fs::create_symlink(theirs, dir_.file("p/q/README.md")); },
         "cannot write " + dir_.file("p/q") + "/README.md: File exists",
         "p\np/q\np/q/README.md -> " + theirs + "\ntheirs.txt\n"},
        {"its own file renamed over the one written", "r",
         [&] {
             write_file(dir_.file("own"), "their CMakeLists.txt");
             fs::rename(dir_.file("own"), dir_.file("r/CMakeLists.txt"));
         },
         "", "r\nr/CMakeLists.txt\ntheirs.txt\n"},
        {"a folder of its own in the one made", "s/t",
         [&] { fs::create_directory(dir_.file("s/t/x")); }, "", "s\ns/t\ns/t/x\ntheirs.txt\n"},
        {"nothing", "u/v/w", [] {}, "", "theirs.txt\n"},
    };
    for (const auto& c : cases) {
        write_file(theirs, "another program's");
        os::new_files made;
        ASSERT_EQ(made.make_folder(dir_.file(c.folder)), "") << c.what;
        ASSERT_EQ(made.write_file("CMakeLists.txt", "ours"), "") << c.what;
        c.meanwhile();
        EXPECT_EQ(made.write_file("README.md", "ours too"), c.refused) << c.what;
        made.undo();
        EXPECT_EQ(tree(dir_.path()), c.left) << c.what;
        EXPECT_EQ(read_text(theirs), "another program's") << c.what;
        if (c.folder == "r") {
            EXPECT_EQ(read_text(dir_.file("r/CMakeLists.txt")), "their CMakeLists.txt");
        }
        fs::remove_all(dir_.file(c.folder.substr(0, 1)));
    }
}

TEST_F(NewProjectIn, ThePrintedCommandsPasteIntoAShell) {
    const struct {
        std::string folder, word;
    } cases[] = {
        {"plain-name", "plain-name"},
        {"Night Mode", "'Night Mode'"},
        {"it's", "'it'\\''s'"},
        {"two\nlines", "$'two\\x0alines'"},
        {"back\\slash\t'", "$'back\\\\slash\\x09\\''"},
    };
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    for (const auto& c : cases) {
        const outcome o = run_new({c.folder});
        ASSERT_EQ(o.status, 0) << c.folder << ": " << o.err;
        EXPECT_NE(o.out.find("cmake -S " + c.word + " -B "), std::string::npos) << o.out;
    }
    std::filesystem::current_path(cwd);
}

TEST_F(NewProjectIn, HelpAmongTheArgumentsPrintsTheUsageAndWritesNothing) {
    const outcome o = run_new({dir_.file("p"), "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("usage: plghost new ", 0), 0u) << o.out;
    EXPECT_EQ(dir_.listing(), "");
}

TEST_F(NewProjectIn, WritesTheProjectIntoANewOrAnEmptyFolder) {
    std::filesystem::create_directory(dir_.file("empty"));
    const struct {
        std::vector<std::string> args;
        std::string folder, name;
        bool settings;
    } cases[] = {
        {{dir_.file("deep/er/Night Mode")}, dir_.file("deep/er/Night Mode"), "night_mode", false},
        {{dir_.file("empty")}, dir_.file("empty"), "empty", false},
        {{"--with-settings", dir_.file("stored")}, dir_.file("stored"), "stored", true},
        {{dir_.file("after"), "--with-settings"}, dir_.file("after"), "after", true},
        {{"--", "-dash"}, "-dash", "dash", false},
    };
    // The relative folder lies in this test's folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    for (const auto& c : cases) {
        const outcome o = run_new(c.args);
        ASSERT_EQ(o.status, 0) << c.folder << ": " << o.err;
        EXPECT_EQ(o.err, "");
        const std::string source = c.name + ".c";
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(c.folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"CMakeLists.txt", "README.md", source})) << c.folder;

        const std::string cmake = read_text(c.folder + "/CMakeLists.txt");
        const std::string code = read_text(c.folder + "/" + source);
        const std::string readme = read_text(c.folder + "/README.md");
        // The SDK that wrote it, or a later one of the same major version.
        const std::string wanted = "find_package(plg " + std::to_string(PLG_VERSION_MAJOR) + "." +
                                   std::to_string(PLG_VERSION_MINOR) + " REQUIRED)";
        EXPECT_NE(cmake.find(wanted), std::string::npos) << cmake;
        EXPECT_NE(cmake.find("plg_add_plugin(" + c.name + " SOURCES " + source), std::string::npos);
        EXPECT_NE(cmake.find("plg_add_validate_test(" + c.name + ")"), std::string::npos);
        EXPECT_EQ(cmake.find("plg::classlib") != std::string::npos, c.settings) << c.folder;
        EXPECT_EQ(code.find("cl_app_write_profile_int") != std::string::npos, c.settings);
        EXPECT_EQ(code.find("DllMain") != std::string::npos, c.settings);
        for (const auto* text : {&cmake, &code, &readme})
            EXPECT_EQ(text->find('@'), std::string::npos) << c.folder << ": a token left unfilled";
        for (const char* entry : {"plg_valid(", "plg_init(", "plg_info(", "plg_destroy(",
                                  "plg_update_submenu(", "plg_submenu_up("})
            EXPECT_NE(code.find(entry), std::string::npos) << entry;
        EXPECT_NE(o.out.find("wrote " + c.folder + "/CMakeLists.txt"), std::string::npos) << o.out;
    }
    std::filesystem::current_path(cwd);
}

} // namespace
