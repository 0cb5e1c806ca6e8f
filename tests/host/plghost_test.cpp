// plghost as a person runs it: the command line, the trace on stdout, the
// image and settings files, and one clear line on stderr for each mistake.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image_cases.h"
#include "host/image_io.h"
#include "os/os.h"
#include "plg.h"
#include "host/sample_canvas.h"
#include "pe_file.h"
#include "temp_dir.h"

extern char** environ;

namespace {

struct result {
    int status = -1;
    std::string out, err;
    long peak_kib = 0; // the process's peak resident memory
};

class Plghost : public ::testing::Test {
  protected:
    // Runs plghost with args; settings go to this test's folder unless the
    // arguments name their own.
    result run(std::vector<std::string> args, const std::vector<std::string>& env_extra = {},
               const std::string& cwd = {}) {
        args.insert(args.begin(), PLGHOST);
        // An emulated build's plghost runs under the emulator, as its tests do.
        const std::vector<std::string> emulator = os::emulator_command();
        args.insert(args.begin(), emulator.begin(), emulator.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env_text.emplace_back(*e);
        env_text.push_back("XDG_CONFIG_HOME=" + dir_.file("config"));
        for (const auto& e : env_extra) env_text.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = dir_.file("stdout"), err = dir_.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = 0;
        result r;
        const int spawned =
            posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        if (spawned == 0) {
            int status = 0;
            rusage usage{};
            wait4(pid, &status, 0, &usage);
            r.peak_kib = usage.ru_maxrss;
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = read_text(out);
        r.err = read_text(err);
        if (spawned != 0)
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned)
                          << (spawned == ENOEXEC ? " (PLG_EMULATOR must name the emulator)" : "");
        return r;
    }

    std::string settings() const { return dir_.file("settings.ini"); }

    temp_dir dir_;
};

// The pixel array of a 24-bit BMP that plghost wrote: after the 54-byte header.
std::vector<std::uint8_t> bmp_pixels(const std::string& path) {
    const std::string bytes = read_text(path);
    if (bytes.size() < 54) return {};
    return {bytes.begin() + 54, bytes.end()};
}

// A BMP as another program might write it: a header of header_size bytes,
// rows padded to four bytes, top-down or not, the pixels taken from a
// bottom-up DIB of w * bits / 8 bytes a row or, without one, all 0x40.
std::string bmp_file(int w, int h, int bits, unsigned header_size = 40, bool top_down = false,
                     const std::vector<std::uint8_t>& dib = {}) {
    std::string out;
    auto le = [&](unsigned v, int n) {
        for (int i = 0; i < n; ++i) out += char(v >> (8 * i) & 0xFF);
    };
    const unsigned row = unsigned(w * bits / 8), padded = (row + 3) / 4 * 4;
    const unsigned offset = 14 + header_size;
    out += "BM";
    le(offset + padded * unsigned(h), 4);
    le(0, 4);
    le(offset, 4);
    le(header_size, 4);
    le(unsigned(w), 4);
    le(unsigned(top_down ? -h : h), 4);
    le(1, 2);
    le(unsigned(bits), 2);
    le(0, 4);
    le(padded * unsigned(h), 4);
    out.append(offset - out.size(), '\0');
    for (int r = 0; r < h; ++r) {
        if (dib.empty()) {
            out.append(padded, '\x40');
            continue;
        }
        const int from = top_down ? h - 1 - r : r;
        out.append(reinterpret_cast<const char*>(dib.data()) + std::size_t(from) * row, row);
        out.append(padded - row, '\0');
    }
    return out;
}

TEST_F(Plghost, TheTypicalTapFromAFreshSettingsFile) {
    const result r = run({"run", "--settings", settings(), PLUGIN_PATH, "valid", "init", "info",
                          "paint", "tap:200,100", "destroy"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Every build, the PE and ARM ones too, is held to the same file (tests/e2e).
    EXPECT_EQ(r.out, read_text(TYPICAL_TAP_TRACE));
    EXPECT_NE(read_text(settings()).find("[plugin_daz_uvazivad]\nenable=1"), std::string::npos);
}

TEST_F(Plghost, TheSwitchIsStoredAcrossRuns) {
    ASSERT_EQ(run({"run", "--settings", settings(), PLUGIN_PATH, "tap:200,100"}).status, 0);
    const result r = run({"run", "--settings", settings(), PLUGIN_PATH, "init", "tap:200,100"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("read plugin_daz_uvazivad/enable -> 1\nGXOpenInput\nplg_init -> 1\n"
                         "GXCloseInput\nwrite plugin_daz_uvazivad/enable = 0\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Plghost, WithoutSettingsItUsesTheUsersConfigFolder) {
    ASSERT_EQ(run({"run", PLUGIN_PATH, "tap:200,100"}).status, 0);
    EXPECT_NE(read_text(dir_.file("config/plghost/settings.ini")).find("enable=1"),
              std::string::npos);
}

TEST_F(Plghost, AFailedWriteIsTracedAndTheFileKept) {
    const std::string original = "# mine\n[plugin_daz_uvazivad]\nenable=0\n";
    write_file(settings(), original);
    ASSERT_EQ(chmod(settings().c_str(), 0444), 0);
    const result r = run({"run", "--settings", settings(), PLUGIN_PATH, "tap:200,100"});
    EXPECT_EQ(r.status, 0);
    const std::string failed = "write plugin_daz_uvazivad/enable = 1 failed: read-only: " + settings();
    EXPECT_NE(r.out.find(failed + "\n"), std::string::npos) << r.out;
    // Said on stderr too, one line.
    EXPECT_EQ(r.err, "plghost: " + failed + "\n");
    EXPECT_EQ(read_text(settings()), original);
}

// A read that finds something it cannot use gives the default, and the trace
// and stderr say why; a byte order mark is no such thing.
TEST_F(Plghost, AReadThatFailsSaysWhy) {
    const struct {
        const char* name;
        std::string contents;
        std::string traced; // after "read plugin_daz_uvazivad/enable -> "
        bool said;          // on stderr
    } cases[] = {
        {"past 32 bits", "[plugin_daz_uvazivad]\nenable=99999999999\n",
         "0 (not a 32-bit integer in " + settings() + ": 99999999999)", true},
        {"a word", "[plugin_daz_uvazivad]\nenable=on\n", "0 (not an integer in " + settings() + ": ",
         true},
        {"unparseable", "enable=1\n", "0 (cannot parse " + settings() + ": ", true},
        {"byte order mark", "\xEF\xBB\xBF[plugin_daz_uvazivad]\nenable=1\n", "1\nGXOpenInput\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings(), c.contents);
        const result r = run({"run", "--settings", settings(), PLUGIN_PATH, "valid"});
        EXPECT_EQ(r.status, 0);
        const std::string line = "read plugin_daz_uvazivad/enable -> " + c.traced;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        if (c.said) {
            EXPECT_EQ(r.err.rfind("plghost: " + line, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    // With the mark, the switch is stored, and the mark kept.
    ASSERT_EQ(run({"run", "--settings", settings(), PLUGIN_PATH, "init", "tap:200,100"}).status, 0);
    EXPECT_EQ(read_text(settings()), "\xEF\xBB\xBF[plugin_daz_uvazivad]\nenable=0\n");
}

// --out's temporary files that a killed plghost left are removed by the next
// successful write: its own pattern, older than a minute, only.
TEST_F(Plghost, TheOutputsStaleTemporariesAreRemoved) {
    const std::string out = dir_.file("out.bmp");
    const struct {
        const char* name;
        int age_seconds;
        bool removed;
    } cases[] = {
        {"out.bmp.q1W2e3.tmp", 300, true},
        {"out.bmp.q1W2e4.tmp", 5, false},
        {"out.bmp.tmp", 300, false},
        {"out.png.q1W2e3.tmp", 300, false},
    };
    for (const auto& c : cases) {
        write_file(dir_.file(c.name), "partial");
        const std::time_t then = std::time(nullptr) - c.age_seconds;
        const timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(c.name).c_str(), times, 0), 0);
    }
    ASSERT_EQ(run({"run", "--settings", settings(), "--out", out, PLUGIN_PATH}).status, 0);
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir_.file(c.name)), !c.removed) << c.name;
    EXPECT_EQ(bmp_pixels(out), sample_canvas());
}

// A load is refused only when the plug-in asked the class library to register
// and was turned away: a plug-in that never asks is never refused.
TEST_F(Plghost, OnlyAPluginThatAsksToRegisterCanBeRefused) {
    const std::string plain_trace = "load plain.plg\nplg_valid -> 3\nplg_init -> 1\n"
                                    "plg_info -> \"Plain C\"\nplg_update_submenu\n"
                                    "plg_submenu_up 5 5 -> 2\nplg_update_submenu\nplg_destroy\n"
                                    "unload\n";
    const struct {
        const char* plugin;
        bool fail_attach;
        int status;
        std::string trace;
    } cases[] = {
        {PLUGIN_PATH, true, 1, "load DAZ_UVAZIVAD.plg\nload refused\n"},
        {PLAIN_PLUGIN, false, 0, plain_trace},
        {PLAIN_PLUGIN, true, 0, plain_trace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + (c.fail_attach ? " --fail-attach" : ""));
        const std::string out = dir_.file("plain.bmp");
        std::filesystem::remove(out);
        std::vector<std::string> args = {"run", "--settings", settings(), "--out", out};
        if (c.fail_attach) args.push_back("--fail-attach");
        args.insert(args.end(), {c.plugin, "valid", "init", "info", "paint", "tap:5,5", "paint",
                                 "destroy"});
        const result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.trace);
        EXPECT_EQ(r.err, "");
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        // The plug-in's square, black after one tap, in the top-left corner;
        // the rest of the sample canvas as it was.
        std::vector<std::uint8_t> expected = sample_canvas();
        for (int y = 0; y < 10; ++y)
            std::fill_n(expected.begin() + (PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3, 30,
                        0);
        EXPECT_EQ(bmp_pixels(out), expected);
    }
}

TEST_F(Plghost, ABmpCanvasComesBackByteForByte) {
    const std::string a = dir_.file("a.bmp"), b = dir_.file("b.bmp");
    ASSERT_EQ(run({"run", "--settings", settings(), "--out", a, PLUGIN_PATH}).status, 0);
    // The sample canvas, as the DIB the plug-in saw.
    EXPECT_EQ(bmp_pixels(a), sample_canvas());
    ASSERT_EQ(run({"run", "--settings", settings(), "--canvas", a, "--out", b, PLUGIN_PATH}).status,
              0);
    EXPECT_EQ(bmp_pixels(b), bmp_pixels(a));
}

TEST_F(Plghost, BmpsOfOtherWritersAreReadToTheSamePixels) {
    const struct {
        unsigned header;
        bool top_down;
    } layouts[] = {{40, false}, {40, true}, {108, false}, {124, false}, {124, true}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.header << (l.top_down ? " top-down" : ""));
        const std::string in = dir_.file("in.bmp"), out = dir_.file("out.bmp");
        write_file(in, bmp_file(PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, 24, l.header, l.top_down,
                                sample_canvas()));
        const result r =
            run({"run", "--settings", settings(), "--canvas", in, "--out", out, PLUGIN_PATH});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bmp_pixels(out), sample_canvas());
    }
}

TEST_F(Plghost, TheOutputNeverFollowsALinkPlantedBesideIt) {
    const std::string out = dir_.file("out.bmp"), victim = dir_.file("victim.txt");
    write_file(victim, "precious");
    for (const char* planted : {"out.bmp.tmp", "out.bmp.XXXXXX"})
        ASSERT_EQ(symlink(victim.c_str(), dir_.file(planted).c_str()), 0);
    ASSERT_EQ(run({"run", "--settings", settings(), "--out", out, PLUGIN_PATH}).status, 0);
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_EQ(bmp_pixels(out), sample_canvas());
}

// An existing --out file: a link is followed and kept, the file's mode kept,
// a read-only file refused and left as it was.
TEST_F(Plghost, TheOutputKeepsWhatItReplaces) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        fs::perms mode;
        bool linked;
        bool refused;
    } cases[] = {
        {"private", fs::perms::owner_read | fs::perms::owner_write, false, false},
        {"linked", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, true,
         false},
        {"read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false,
         true},
        {"read-only-linked", fs::perms::owner_read, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir_.file(std::string(c.name) + "-target.bmp");
        const std::string out =
            c.linked ? dir_.file(std::string(c.name) + "-link.bmp") : target;
        write_file(target, "old");
        fs::permissions(target, c.mode);
        // A relative link, resolved against its own folder.
        if (c.linked) fs::create_symlink(fs::path(target).filename(), out);
        const result r = run({"run", "--settings", settings(), "--out", out, PLUGIN_PATH});
        if (c.refused) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "plghost: " + out + ": read-only\n");
            EXPECT_EQ(read_text(target), "old");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(bmp_pixels(target), sample_canvas());
        }
        EXPECT_EQ(fs::status(target).permissions(), c.mode);
        EXPECT_EQ(fs::is_symlink(out), c.linked);
    }
    // No temporary file left beside them.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".bmp."), std::string::npos) << e.path();
}

TEST_F(Plghost, APngCanvasIsConvertedBothWays) {
    const std::string png = dir_.file("c.png"), bmp = dir_.file("c.bmp");
    ASSERT_EQ(run({"run", "--settings", settings(), "--out", png, PLUGIN_PATH}).status, 0);
    ASSERT_EQ(
        run({"run", "--settings", settings(), "--canvas", png, "--out", bmp, PLUGIN_PATH}).status,
        0);
    EXPECT_EQ(bmp_pixels(bmp), sample_canvas());
}

TEST_F(Plghost, PaintingChangesOnlyTheButtonAndCanvasBytesZeroNothing) {
    const std::string painted = dir_.file("p.bmp"), untouched = dir_.file("u.bmp");
    ASSERT_EQ(run({"run", "--settings", settings(), "--out", painted, PLUGIN_PATH, "init", "paint"})
                  .status,
              0);
    ASSERT_EQ(run({"run", "--settings", settings(), "--canvas-bytes", "0", "--out", untouched,
                   PLUGIN_PATH, "init", "paint"})
                  .status,
              0);
    const auto before = sample_canvas(), after = bmp_pixels(painted);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        const int x = int(i / 3 % PLG_CANVAS_WIDTH);
        const int y = PLG_CANVAS_HEIGHT - 1 - int(i / 3 / PLG_CANVAS_WIDTH);
        ASSERT_TRUE(x >= 180 && x < 235 && y >= 820 && y < 840) << x << "," << y;
    }
    EXPECT_EQ(bmp_pixels(untouched), before);
}

// A plug-in built for another system: each command says in one line what it
// is and which plghost runs it, rather than failing at the load.
TEST_F(Plghost, APluginForAnotherBuildGetsOneLineNamingThePlghostThatRunsIt) {
    pe_dll device; // Windows CE on ARM: no plghost loads it
    device.machine = 0x1c2;
    device.wide = false;
    device.names = {"plg_valid",   "plg_init",           "plg_info",
                    "plg_destroy", "plg_update_submenu", "plg_submenu_up"};
    const std::string path = dir_.file("device.plg");
    write_file(path, device.bytes());
    const std::string says = "a PE 32-bit ARM Thumb plug-in, and this plghost loads ";
    const struct {
        std::vector<std::string> args;
        int status;
        bool on_stderr;
        std::string first_line;
    } cases[] = {
        {{"run", "--settings", settings(), path, "valid", "paint"}, 2, true,
         "plghost: " + path + ": " + says},
        {{"validate", path}, 1, false, "FAILURE: " + says},
        {{"info", path}, 1, false, "load           not tried: " + says},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        const std::string& text = c.on_stderr ? r.err : r.out;
        const auto at = text.find(c.first_line);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("on the device alone", at), std::string::npos) << text;
        // Said once, and no check of validate run on it.
        EXPECT_EQ(text.find(says, at + c.first_line.size()), std::string::npos) << text;
        EXPECT_EQ(r.out.find("FAIL "), std::string::npos) << r.out;
        if (c.on_stderr) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    // What the file holds is read all the same.
    EXPECT_NE(run({"info", path}).out.find("entry points   plg_valid plg_init plg_info plg_destroy "
                                           "plg_update_submenu plg_submenu_up\n"),
              std::string::npos);
}

TEST_F(Plghost, EachMistakeGetsOneLineAndWritesNothing) {
    const std::string out = dir_.file("out.bmp");
    write_file(dir_.file("small.bmp"), bmp_file(10, 10, 24));
    write_file(dir_.file("deep.bmp"), bmp_file(PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, 32));
    write_file(dir_.file("text.png"), "hello");
    const std::string whole =
        bmp_file(PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, 24, 40, false, sample_canvas());
    write_file(dir_.file("short.bmp"), whole.substr(0, 1000));
    auto save = [&](const char* name, const bytes& b) {
        write_file(dir_.file(name), std::string(b.begin(), b.end()));
    };
    save("huge-idat.png", png_with_huge_idat_length());
    // Inflates to 2 GB, far past the 756,000 bytes of its rows.
    save("bomb.png", png_bomb(std::uint64_t(2) << 30));
    // A settings file of 3 GiB, sparse.
    write_file(dir_.file("huge.ini"), "[plugin_daz_uvazivad]\nenable=1\n");
    ASSERT_EQ(truncate64(dir_.file("huge.ini").c_str(), 3LL << 30), 0);
    ASSERT_EQ(mkfifo(dir_.file("pipe.bmp").c_str(), 0600), 0);
    std::filesystem::create_symlink("loop", dir_.file("loop"));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--canvas", dir_.file("none.bmp"), PLUGIN_PATH}, "none.bmp: cannot open"},
        {{"--canvas", dir_.file("small.bmp"), PLUGIN_PATH}, "10 x 10 pixels, expected 240 x 1050"},
        {{"--canvas", dir_.file("deep.bmp"), PLUGIN_PATH}, "32-bit BMP, expected 24-bit"},
        {{"--canvas", dir_.file("text.png"), PLUGIN_PATH}, "not a BMP or PNG image"},
        {{"--canvas", dir_.file("huge-idat.png"), PLUGIN_PATH},
         "huge-idat.png: truncated PNG: chunk IDAT at byte 33 says 4294967040 bytes"},
        {{"--canvas", dir_.file("bomb.png"), PLUGIN_PATH},
         "bomb.png: PNG whose image data runs past its 240 x 1050 pixels"},
        {{"--canvas", dir_.path(), PLUGIN_PATH}, "is a directory"},
        {{"--canvas", dir_.file("short.bmp"), PLUGIN_PATH}, "truncated BMP (1000 of 756054 bytes)"},
        {{"--canvas", dir_.file("pipe.bmp"), PLUGIN_PATH}, "not a regular file"},
        {{"--canvas", "/dev/zero", PLUGIN_PATH}, "not a regular file"},
        {{"--canvas-bytes", "756001", PLUGIN_PATH}, "more than the canvas holds"},
        // (A bad command line is EveryBadCommandLineOfEveryCommand's.)
        // After "--" nothing is an option.
        {{"--", "--canvas.plg", "valid"}, "--canvas.plg: "},
        {{"--settings", dir_.file("loop") + "/settings.ini", PLUGIN_PATH},
         "loop/settings.ini: Too many levels of symbolic links"},
        {{dir_.file("absent.plg"), "valid"}, "absent.plg"},
        {{MISSING_ENTRY_PLUGIN, "valid"}, "missing entry point plg_submenu_up"},
        {{"--settings", dir_.path(), PLUGIN_PATH}, "is a directory"},
        {{"--settings", dir_.file("huge.ini"), PLUGIN_PATH},
         "huge.ini: too large for a settings file (3221225472 bytes, at most 1048576)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", "--out", out};
        if (std::find(c.args.begin(), c.args.end(), "--settings") == c.args.end()) {
            args.insert(args.end(), {"--settings", settings()});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.says);
        const result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("plghost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// The bomb of the mistakes above inflates to 2 GB; refusing it takes no more
// memory than reading an honest PNG canvas, give or take 8 MiB.
TEST_F(Plghost, ADecompressionBombIsRefusedInBoundedMemory) {
    const std::string bomb = dir_.file("bomb.png"), honest = dir_.file("honest.png");
    const bytes b = png_bomb(std::uint64_t(2) << 30);
    write_file(bomb, std::string(b.begin(), b.end()));
    ASSERT_EQ(run({"run", "--settings", settings(), "--out", honest, PLUGIN_PATH}).status, 0);
    const result normal = run({"run", "--settings", settings(), "--canvas", honest, PLUGIN_PATH});
    ASSERT_EQ(normal.status, 0) << normal.err;
    const result refused = run({"run", "--settings", settings(), "--canvas", bomb, PLUGIN_PATH});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("runs past its 240 x 1050 pixels"), std::string::npos) << refused.err;
    EXPECT_LE(refused.peak_kib, normal.peak_kib + 8 * 1024)
        << "peak " << refused.peak_kib << " KiB, an honest canvas " << normal.peak_kib << " KiB";
}

// An end of the process that is not plghost's own is status 3 and a line
// saying so, whatever status the plug-in chose; the trace up to it is kept.
TEST_F(Plghost, APluginThatEndsTheProcessIsStatusThree) {
    const struct {
        const char* plugin;
        const char* trace;
        const char* how;
    } cases[] = {
        {PLAIN_END_AT_LOAD_PLUGIN, "load plain_end_at_load.plg\n", "(exit status 0)"},
        {PLAIN_END_IN_INIT_PLUGIN, "load plain_end_in_init.plg\nplg_valid -> 3\n",
         "(exit status 7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        const std::string out = dir_.file("out.bmp");
        const result r =
            run({"run", "--settings", settings(), "--out", out, c.plugin, "valid", "init", "paint"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, c.trace);
        EXPECT_EQ(r.err, std::string("plghost: ") + c.plugin + ": the plug-in ended the process " +
                             c.how + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // plghost's own statuses pass through as they were.
    EXPECT_EQ(run({"run", "--settings", settings(), PLAIN_PLUGIN, "valid", "init"}).status, 0);
    EXPECT_EQ(run({"run", "--settings", settings(), MISSING_ENTRY_PLUGIN, "valid"}).status, 2);
    EXPECT_EQ(run({"run", "--settings", settings(), "--fail-attach", PLUGIN_PATH, "valid"}).status, 1);
}

std::string hostile_plugin(const char* name) {
    return std::string(HOSTILE_PLUGIN_DIR) + "/validate_" + name + ".plg";
}

// Whether a process of this user still runs with entry ("NAME=value") in
// its environment.
bool process_with_entry(const std::string& entry) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string environment = read_text((e.path() / "environ").string());
        std::string stat = read_text((e.path() / "stat").string());
        const auto close = stat.rfind(')');
        const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
        if (!zombie && (std::string(1, '\0') + environment).find(std::string(1, '\0') + entry + '\0') !=
                           std::string::npos)
            return true;
    }
    return false;
}

// What a plug-in breaks of plghost run's process is said in one line, and
// status 3 unless every call ran and the trace is whole: an exception out of
// an entry point, a stop that would hang the run, plghost's output closed
// (the calls ran and --out was written: the line says what was lost), and
// processes left running (ended, and counted).
TEST_F(Plghost, WhatAPluginBreaksOfTheRunIsSaidInOneLine) {
    const struct {
        const char* plugin;
        int status;
        const char* trace_end; // the last line of the trace
        const char* said;      // after "plghost: PLUGIN: "
        bool out_written;
    } cases[] = {
        {"throws", 3, "load validate_throws.plg\nregister\nunregister\nunload\n",
         "plg_valid threw a C++ exception: valid gave up", false},
        {"stops", 3, "load validate_stops.plg\nregister\n",
         "the plug-in stopped the process (SIGSTOP); ended it", false},
        {"closes_descriptors", 3, "plg_valid -> 3\nread plugin_test/enable -> 0\n",
         "the plug-in closed plghost's standard output and error: the trace is incomplete", true},
        {"escaped_child", 0, "unregister\nunload\n", "the plug-in left 1 process running; ended it",
         true},
    };
    // Where the subreaper is refused (qemu-user), a process that detached
    // itself by a fork alone escapes (see docs/hostile-plugins.md).
    const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (subreaper) prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        if (!subreaper && std::string(c.plugin) == "escaped_child") {
            std::printf("not run here, where the subreaper is refused: %s\n", c.plugin);
            continue;
        }
        const std::string out = dir_.file("out.bmp"), plugin = hostile_plugin(c.plugin);
        std::filesystem::remove(out);
        // Inherited by whatever the plug-in starts: what finds it after.
        const std::string mark = "PLG_TEST_RUN_MARK=" + std::to_string(getpid()) + "-" + c.plugin;
        const result r = run({"run", "--settings", settings(), "--out", out, plugin, "valid", "init", "paint"},
                             {mark});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "plghost: " + plugin + ": " + c.said + "\n");
        const std::string end = c.trace_end;
        EXPECT_TRUE(r.out.size() >= end.size() && r.out.compare(r.out.size() - end.size(), end.size(), end) == 0)
            << r.out;
        EXPECT_EQ(std::filesystem::exists(out), c.out_written);
        if (c.out_written) {
            EXPECT_EQ(bmp_pixels(out).size(), std::size_t(PLG_CANVAS_BYTES));
        }
        EXPECT_FALSE(process_with_entry(mark));
    }
}

// plghost info loads in a child with a time limit: what the plug-in does
// wrong there is its finding (status 1, the rest of the report given), and
// nothing is left in the temporary folder.
TEST_F(Plghost, InfoReportsAThrowOrAHangAsAFault) {
    const struct {
        const char* plugin;
        std::vector<std::string> lines; // in the report, each whole
    } cases[] = {
        {"throws",
         {"load           loaded", "plg_valid      no result", "display name   \"Test plug-in\"",
          "fault          plg_valid threw a C++ exception: valid gave up"}},
        {"endless_load", {"load           did not finish", "fault          no answer within 1 s in load"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plugin);
        const std::string tmp = dir_.file("tmp");
        std::filesystem::create_directories(tmp);
        const result r = run({"info", "--timeout", "1", hostile_plugin(c.plugin)}, {"TMPDIR=" + tmp});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
}

// plghost info stopped by a signal while the plug-in hangs in its load
// removes its temporary folder and leaves no process behind.
TEST_F(Plghost, InfoKilledWhileThePluginHangsLeavesNothing) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string tmp = dir_.file("tmp-" + std::to_string(signal));
        std::filesystem::create_directories(tmp);
        const std::string mark = "PLG_TEST_INFO_MARK=" + std::to_string(getpid()) + "-" + std::to_string(signal);
        std::vector<std::string> args = os::emulator_command();
        for (const char* a : {PLGHOST, "info", "--timeout", "60"}) args.emplace_back(a);
        args.push_back(hostile_plugin("endless_load"));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        env_text.push_back("TMPDIR=" + tmp);
        env_text.push_back(mark);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The signal's default action, whatever this process ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // Until the load has begun: the harness's folder is there, inside
        // the child's.
        auto harness_folder = [&] {
            std::error_code ec;
            for (auto e = std::filesystem::recursive_directory_iterator(tmp, ec);
                 !ec && e != std::filesystem::recursive_directory_iterator(); e.increment(ec))
                if (e.depth() == 1) return true;
            return false;
        };
        for (int i = 0; i < 1000 && !harness_folder(); ++i) usleep(10000);
        ASSERT_TRUE(harness_folder());
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        // The child's keeper hears of it and removes the folder.
        for (int i = 0; i < 200 && (!std::filesystem::is_empty(tmp) || process_with_entry(mark)); ++i)
            usleep(10000);
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        EXPECT_FALSE(process_with_entry(mark));
    }
}

TEST_F(Plghost, AnUnknownImageTypeIsRefusedBeforeAnyCall) {
    const result r = run(
        {"run", "--settings", settings(), "--out", dir_.file("x.gif"), PLUGIN_PATH, "tap:200,100"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(settings()) &&
                 read_text(settings()).find("enable=1") != std::string::npos);
}

TEST_F(Plghost, TheDemoWritesItsPicturesAndTouchesNothingElse) {
    const std::string out = dir_.file("demo"), tmp = dir_.file("tmp");
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(tmp);
    // Another program's settings in the folder stay as they are.
    const std::string foreign = "[other]\nkey=1\n[plugin_daz_uvazivad]\nenable=1\n";
    write_file(out + "/settings.ini", foreign);
    const std::vector<std::string> env = {"TMPDIR=" + tmp};
    const result r = run({"demo", "--out-dir", out}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"canvas-off.png", "canvas-on.png", "submenu-off-on.png"}) {
        EXPECT_NE(r.out.find(name), std::string::npos);
        EXPECT_TRUE(std::filesystem::file_size(out + "/" + name) > 0);
    }
    std::vector<std::uint8_t> off, on;
    std::string error;
    ASSERT_TRUE(
        read_canvas_image(out + "/canvas-off.png", PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, off, error))
        << error;
    ASSERT_TRUE(
        read_canvas_image(out + "/canvas-on.png", PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, on, error))
        << error;
    EXPECT_NE(off, on);
    // Its own settings start with the switch off and are gone after.
    EXPECT_NE(r.out.find("read plugin_daz_uvazivad/enable -> 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("write plugin_daz_uvazivad/enable = 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(out + "/settings.ini"), foreign);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("config/plghost/settings.ini")));

    // A folder holding any of its pictures is refused, and nothing changes,
    // unless --force; a link counts even when it leads nowhere.
    const std::string before = read_text(out + "/canvas-on.png");
    std::filesystem::create_directories(dir_.file("other"));
    write_file(dir_.file("other/canvas-on.png"), "another program's");
    std::filesystem::create_directories(dir_.file("linked"));
    std::filesystem::create_symlink(dir_.file("nowhere"), dir_.file("linked/submenu-off-on.png"));
    const struct {
        std::string dir, file;
    } refused[] = {{out, "canvas-off.png"}, {dir_.file("other"), "canvas-on.png"},
                   {dir_.file("linked"), "submenu-off-on.png"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.dir);
        const std::string kept = read_text(c.dir + "/" + c.file);
        const result again = run({"demo", "--out-dir", c.dir}, env);
        EXPECT_EQ(again.status, 2);
        EXPECT_EQ(again.out, "");
        EXPECT_NE(again.err.find(c.file + " exists; plghost demo replaces it only with --force"),
                  std::string::npos)
            << again.err;
        EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1) << again.err;
        EXPECT_EQ(read_text(c.dir + "/" + c.file), kept);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("other/canvas-off.png")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("nowhere")));
    const result forced = run({"demo", "--force", "--out-dir", out}, env);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, r.out);
    EXPECT_EQ(read_text(out + "/canvas-on.png"), before);
    EXPECT_EQ(read_text(out + "/settings.ini"), foreign);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Even with --force, a picture's name that is no regular file is refused
// before the plug-in runs: no call traced, no other picture written.
TEST_F(Plghost, TheDemoRefusesAPictureThatIsNoRegularFileBeforeAnyCall) {
    namespace fs = std::filesystem;
    const std::string tmp = dir_.file("tmp");
    fs::create_directories(tmp);
    const struct {
        const char* picture;
        void (*make)(const std::string& path);
    } cases[] = {
        {"canvas-on.png", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"submenu-off-on.png", [](const std::string& p) { fs::create_directory(p); }},
        {"canvas-off.png",
         [](const std::string& p) {
             ASSERT_EQ(mkfifo((p + ".target").c_str(), 0600), 0);
             fs::create_symlink(p + ".target", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        const std::string out = dir_.file(std::string("demo-") + c.picture);
        fs::create_directories(out);
        const std::string path = out + "/" + c.picture;
        c.make(path);
        const result r = run({"demo", "--force", "--out-dir", out}, {"TMPDIR=" + tmp});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "plghost: " + path + ": not a regular file\n");
        for (const char* name : {"canvas-off.png", "canvas-on.png", "submenu-off-on.png"}) {
            if (name == std::string(c.picture)) continue;
            EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/" + name))) << name;
        }
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// Anything but a regular file, or a link to one, in place of --out or
// --settings: refused with one line before any call, and left as it was.
TEST_F(Plghost, AnOutputThatIsNoRegularFileIsRefusedAndKept) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* option;
        bool needs_root;
        void (*make)(const std::string& path);
    } cases[] = {
        {"fifo.bmp", "--out", false,
         [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"fifo.ini", "--settings", false,
         [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"to-fifo.bmp", "--out", false,
         [](const std::string& p) {
             ASSERT_EQ(mkfifo((p + ".target").c_str(), 0600), 0);
             fs::create_symlink(fs::path(p).filename().string() + ".target", p);
         }},
        {"to-fifo.ini", "--settings", false,
         [](const std::string& p) {
             ASSERT_EQ(mkfifo((p + ".target").c_str(), 0600), 0);
             fs::create_symlink(p + ".target", p);
         }},
        {"folder.bmp", "--out", false, [](const std::string& p) { fs::create_directory(p); }},
        // A null device of the test's own: were it replaced, nothing else is.
        {"device.bmp", "--out", true,
         [](const std::string& p) {
             ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         }},
        {"to-device.bmp", "--out", true,
         [](const std::string& p) {
             ASSERT_EQ(mknod((p + ".target").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             fs::create_symlink(p + ".target", p);
         }},
        {"device.ini", "--settings", true,
         [](const std::string& p) {
             ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        const std::string path = dir_.file(c.name);
        c.make(path);
        // The name itself and what it leads to, should it be a link.
        struct stat before {
        }, before_target{};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        ASSERT_EQ(stat(path.c_str(), &before_target), 0);
        std::vector<std::string> args = {"run", c.option, path};
        if (std::string(c.option) != "--settings")
            args.insert(args.end(), {"--settings", settings()});
        args.insert(args.end(), {PLUGIN_PATH, "init", "tap:200,100"});
        const result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("plghost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(path + ": not a regular file\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        struct stat after {
        }, after_target{};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        ASSERT_EQ(stat(path.c_str(), &after_target), 0);
        for (const auto& [was, is] :
             {std::pair{before, after}, std::pair{before_target, after_target}}) {
            EXPECT_EQ(is.st_mode, was.st_mode);
            EXPECT_EQ(is.st_ino, was.st_ino);
            EXPECT_EQ(is.st_rdev, was.st_rdev);
        }
    }
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A plug-in that moves to another folder, sets the umask to 0777 and points
// the user's folders elsewhere in plg_init: the settings (named relatively,
// or by default) and --out land where they were named, with the modes a new
// file and folder get under the umask plghost started with, and the lock file
// stays usable for the next writer.
TEST_F(Plghost, APluginThatMovesTheProcessChangesNothingPlghostWrites) {
    namespace fs = std::filesystem;
    const std::string here = dir_.file("here"), there = dir_.file("there");
    fs::create_directories(here);
    fs::create_directories(there);
    const mode_t mask = umask(022);
    umask(mask);
    const std::vector<std::string> env = {"PLG_TEST_CHDIR=" + there};
    // The test plug-in's button: 100 < x < 150, 40 < y < 60.
    const result r = run({"run", "--settings", "s.ini", "--out", "o.bmp", MOVES_PROCESS_PLUGIN,
                          "init", "tap:120,50", "paint"},
                         env, here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("write plugin_test/enable = 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(here + "/s.ini"), "[plugin_test]\nenable=1\n");
    EXPECT_EQ(bmp_pixels(here + "/o.bmp").size(), sample_canvas().size());
    for (const char* name : {"s.ini", "s.ini.lock", "o.bmp"})
        EXPECT_EQ(file_mode(here + "/" + name), 0666u & ~mask) << name;
    EXPECT_TRUE(fs::is_empty(there));
    // The next run's write takes the same lock file.
    const result again =
        run({"run", "--settings", "s.ini", MOVES_PROCESS_PLUGIN, "init", "tap:120,50"}, env, here);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_text(here + "/s.ini"), "[plugin_test]\nenable=0\n");

    // The default settings file and the folders made for it.
    const result by_default = run({"run", MOVES_PROCESS_PLUGIN, "init", "tap:120,50"}, env, here);
    EXPECT_EQ(by_default.status, 0) << by_default.err;
    EXPECT_EQ(read_text(dir_.file("config/plghost/settings.ini")), "[plugin_test]\nenable=1\n");
    EXPECT_EQ(file_mode(dir_.file("config/plghost")), 0777u & ~mask);
    EXPECT_TRUE(fs::is_empty(there));
}

// Paths and arguments with control bytes in them are printed escaped, so that
// none can start a line of its own: one forged "plghost:" line each would
// make, were they printed raw. (Those of a bad command line are in
// EveryBadCommandLineOfEveryCommand.)
TEST_F(Plghost, PathsAndArgumentsArePrintedEscaped) {
    namespace fs = std::filesystem;
    const std::string forged = "\nplghost: forged";
    const std::string copied = dir_.file("x" + forged + ".plg");
    fs::copy_file(PLAIN_PLUGIN, copied);
    const std::string ending = dir_.file("e" + forged + ".plg");
    fs::copy_file(PLAIN_END_IN_INIT_PLUGIN, ending);
    const std::string escaped = "\\x0aplghost: forged";
    const std::string not_folder = dir_.file("f" + forged);
    write_file(not_folder, "a file");
    const struct {
        std::vector<std::string> args;
        const char* stream; // "out" or "err"
        std::string says;
        int status;
    } cases[] = {
        {{"run", dir_.file("absent" + forged + ".plg"), "valid"}, "err", "absent" + escaped, 2},
        {{"run", copied, "valid"}, "out", "load x" + escaped + ".plg\n", 0},
        {{"run", ending, "valid", "init"}, "err", "e" + escaped + ".plg: the plug-in ended", 3},
        {{"run", "--out", "o" + forged + ".gif", PLUGIN_PATH},
         "err",
         "o" + escaped + ".gif: unknown image type",
         2},
        {{"run", "--canvas", dir_.file("c" + forged + ".bmp"), PLUGIN_PATH},
         "err",
         "c" + escaped + ".bmp: cannot open",
         2},
        {{"demo", "--out-dir", dir_.file("d" + forged)},
         "out",
         "d" + escaped + "/canvas-off.png\n",
         0},
        {{"new", not_folder}, "err", "f" + escaped + " exists and is not a folder", 2},
        {{"new", dir_.file("n" + forged)}, "out", "n" + escaped + "/CMakeLists.txt\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.args;
        if (args[0] == "run") args.insert(args.begin() + 1, {"--settings", settings()});
        const result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string& text = std::string(c.stream) == "out" ? r.out : r.err;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        for (const std::string* t : {&r.out, &r.err})
            EXPECT_EQ(t->find("\nplghost: forged"), std::string::npos) << *t;
    }
}

TEST_F(Plghost, HelpAndVersion) {
    const result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: plghost run"), std::string::npos);
    const result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("plghost ", 0), 0u);
    // "--" ends the options, of every command that takes a plug-in.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--settings", settings(), "--", PLAIN_PLUGIN, "valid"},
          {"validate", "--only", "exports", "--", PLAIN_PLUGIN},
          {"info", "--json", "--", PLAIN_PLUGIN}}) {
        SCOPED_TRACE(args[0]);
        const result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A command's --help anywhere before "--", among its options, after its
// operands or after a mistake, prints its usage alone and does nothing else.
TEST_F(Plghost, HelpAnywhereBeforeTheEndOfOptions) {
    const std::string work = dir_.file("work");
    std::filesystem::create_directory(work);
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"run", "--help"}},
        {{"run", "--settings", "s.ini", "--help"}},
        {{"run", PLUGIN_PATH, "paint", "--help"}},
        {{"run", "--canvas", "", "-h"}},
        {{"demo", "--out-dir", "d", "--help"}},
        {{"demo", "--bogus", "-h"}},
        {{"validate", "--help"}},
        {{"validate", "--quiet", "--help"}},
        {{"validate", "--json", "r.json", PLUGIN_PATH, "--help"}},
        {{"validate", "--bogus", "--help"}},
        {{"info", "--help"}},
        {{"info", "--json", "--help"}},
        {{"info", PLUGIN_PATH, "--help"}},
        {{"view", "--help"}},
        {{"view", "--scale", "2", "--help"}},
        {{"view", "--canvas", "", PLUGIN_PATH, "--help"}},
        {{"new", "--help"}},
        {{"new", "p", "--help"}},
        {{"new", "--with-settings", "-h", "p"}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        const result r = run(c.args, {}, work);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: plghost " + c.args[0] + " ", 0), 0u) << r.out;
        // Its own usage alone: the whole help ends its synopses so.
        EXPECT_EQ(r.out.find("plghost --version"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(work));
    }
}

// Every bad command line of every command: exit status 2, nothing on stdout,
// nothing written, and on stderr the one line of what is wrong, then where
// to read more. @P stands for the plug-in, @D for this test's folder.
TEST_F(Plghost, EveryBadCommandLineOfEveryCommand) {
    const std::string work = dir_.file("work");
    std::filesystem::create_directory(work);
    const std::string forged = "\nplghost: forged", escaped = "\\x0aplghost: forged";
    const struct {
        std::vector<std::string> args;
        std::string says; // after "plghost: " or "plghost COMMAND: "
    } cases[] = {
        {{}, "no command"},
        {{"fly"}, "unknown command fly"},
        {{"run"}, "run needs a plug-in"},
        {{"run", "--canvas-bytes", "many", "@P"}, "--canvas-bytes takes a 32-bit integer"},
        {{"run", "@P", "tap:1"}, "bad call tap:1 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:1,99999999999"},
         "bad call tap:1,99999999999: 99999999999 is out of range (a 32-bit integer)"},
        {{"run", "@P", "tap:-2147483649,1"},
         "bad call tap:-2147483649,1: -2147483649 is out of range (a 32-bit integer)"},
        // One rule for spaces: none, before or after either number.
        {{"run", "@P", "tap: 200,100"},
         "bad call tap: 200,100 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:200 ,100"},
         "bad call tap:200 ,100 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:200, 100"},
         "bad call tap:200, 100 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:0x10,1"},
         "bad call tap:0x10,1 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "jump"}, "unknown call jump"},
        {{"run", "@P", "tap" + forged}, "unknown call tap" + escaped},
        {{"run", "--frobnicate", "@P"}, "unknown option --frobnicate"},
        {{"run", "--frob" + forged, "@P"}, "unknown option --frob" + escaped},
        {{"run", "--canvas", "", "@P"}, "--canvas needs a value, not an empty one"},
        {{"run", "--out", "", "@P"}, "--out needs a value, not an empty one"},
        {{"run", "--settings", "", "@P"}, "--settings needs a value, not an empty one"},
        {{"run", "--host-key", "", "@P"}, "--host-key needs a value, not an empty one"},
        {{"run", "--canvas-bytes", "", "@P"}, "--canvas-bytes needs a value, not an empty one"},
        {{"run", "--random", "", "@P"}, "--random needs a value, not an empty one"},
        {{"run", "--canvas"}, "--canvas needs a value"},
        {{"run", "--random", "0", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "1000001", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "-3", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "9 ", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "9", "--seed", "-1", "@P"},
         "--seed takes an integer from 0 to 18446744073709551615"},
        {{"run", "--random", "9", "--seed", "18446744073709551616", "@P"},
         "--seed takes an integer from 0 to 18446744073709551615"},
        {{"run", "--random", "9", "--seed", "0x10", "@P"},
         "--seed takes an integer from 0 to 18446744073709551615"},
        {{"run", "--seed", "3", "@P"}, "--seed goes with --random N"},
        {{"run", "--random", "9", "@P", "paint"},
         "--random makes the calls itself: no CALL after the plug-in (paint)"},
        {{"run", "--random"}, "--random needs a value"},
        // After "--" an option's name is an operand: here a call.
        {{"run", "--", "@P", "--canvas", "x"}, "unknown call --canvas"},
        {{"run", "@P", "--", "--help"}, "unknown call --help"},
        {{"demo", "--out-dir"}, "--out-dir needs a value"},
        {{"demo", "--out-dir", ""}, "--out-dir needs a value, not an empty one"},
        {{"demo", "--bogus"}, "unknown demo argument --bogus"},
        {{"demo", "--out-dir" + forged}, "unknown demo argument --out-dir" + escaped},
        {{"demo", "pictures"}, "unknown demo argument pictures"},
        {{"demo", "--", "--force"}, "unknown demo argument --force"},
        {{"validate"}, "validate needs a plug-in"},
        {{"validate", "--bogus", "@P"}, "unknown option --bogus"},
        {{"validate", "--seed"}, "--seed needs a value"},
        {{"validate", "--seed", "-3", "@P"}, "--seed takes a non-negative integer"},
        {{"validate", "--seed", "x", "@P"}, "--seed takes a non-negative integer"},
        {{"validate", "--seed", "", "@P"}, "--seed needs a value, not an empty one"},
        {{"validate", "--timeout", "0", "@P"}, "--timeout takes seconds, up to 3600"},
        {{"validate", "--timeout", "", "@P"}, "--timeout needs a value, not an empty one"},
        {{"validate", "--only", "no-such-check", "@P"}, "no check is left by --only no-such-check --skip "},
        {{"validate", "--only", "exports", "--skip", "exp*", "@P"},
         "no check is left by --only exports --skip exp*"},
        {{"validate", "--only", "", "@P"}, "--only needs a value, not an empty one"},
        {{"validate", "--skip", "", "@P"}, "--skip needs a value, not an empty one"},
        {{"validate", "@D/no-such.plg"}, "no such plug-in file: @D/no-such.plg"},
        {{"validate", "--device", "strongarm", "@P"}, "--device takes armv4 or armv5te"},
        {{"validate", "--device", "@P"}, "--device takes armv4 or armv5te"},
        // An empty --json would write no report and pass.
        {{"validate", "--json", "", "@P"}, "--json needs a value, not an empty one"},
        {{"validate", "--json"}, "--json needs a value"},
        {{"validate", "--", "--list"}, "no such plug-in file: --list"},
        {{"validate", "--", "--help"}, "no such plug-in file: --help"},
        {{"validate", "--child", "exports", "@P", "@P"}, "a check's child takes one plug-in"},
        {{"validate", "--child", "", "@P"}, "--child needs a value, not an empty one"},
        {{"info"}, "info needs a plug-in"},
        {{"info", "--bogus", "@P"}, "unknown option --bogus"},
        {{"info", "@P", "@P"}, "one plug-in at a time"},
        {{"info", "@D/no-such.plg"}, "no such plug-in file: @D/no-such.plg"},
        {{"info", "--timeout", "0", "@P"}, "--timeout takes seconds, up to 3600"},
        {{"info", "--timeout"}, "--timeout needs a value"},
        {{"info", "--", "--json"}, "no such plug-in file: --json"},
        {{"info", "--load-child", ""}, "--load-child needs a value, not an empty one"},
#if PLG_VIEW_BUILT
        {{"view"}, "view needs a plug-in"},
        {{"view", "--scale", "0", "@P"}, "--scale takes a whole number from 1 to 16"},
        {{"view", "--scale", "17", "@P"}, "--scale takes a whole number from 1 to 16"},
        {{"view", "--scale", "2x", "@P"}, "--scale takes a whole number from 1 to 16"},
        {{"view", "--submenu-origin", "5", "@P"},
         "--submenu-origin takes X,Y, two integers of at most 1000000 either way"},
        {{"view", "--submenu-origin", "5,", "@P"},
         "--submenu-origin takes X,Y, two integers of at most 1000000 either way"},
        {{"view", "--submenu-origin", "1,9999999", "@P"},
         "--submenu-origin takes X,Y, two integers of at most 1000000 either way"},
        {{"view", "--scale"}, "--scale needs a value"},
        {{"view", "@P", "paint"}, "one plug-in and nothing after it: paint"},
        {{"view", "--fail-attach", "@P"}, "unknown option --fail-attach"},
        {{"view", "--frob" + forged, "@P"}, "unknown option --frob" + escaped},
        // The empty values run refuses, refused here too.
        {{"view", "--canvas", "", "@P"}, "--canvas needs a value, not an empty one"},
        {{"view", "--settings", "", "@P"}, "--settings needs a value, not an empty one"},
        {{"view", "--scale", "", "@P"}, "--scale needs a value, not an empty one"},
        {{"view", "--submenu-origin", "", "@P"}, "--submenu-origin needs a value, not an empty one"},
        {{"view", "--", "--scale", "@P"}, "one plug-in and nothing after it: @P"},
#endif
        {{"new"}, "new needs a folder"},
        {{"new", "p", "q"}, "new takes one folder"},
        {{"new", "--bogus", "p"}, "unknown new argument --bogus"},
        {{"new", "--frob" + forged}, "unknown new argument --frob" + escaped},
        {{"new", "--", "--with-settings", "p"}, "new takes one folder"},
    };
    auto expand = [&](std::string text) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@P", PLUGIN_PATH},
                                          std::pair<std::string, std::string>{"@D", dir_.path()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    };
    const std::set<std::string> shared_prefix = {"run", "demo", "new"};
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(expand(a));
        std::string label;
        for (const auto& a : args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        const bool known = !args.empty() && args[0] != "fly";
        const std::string command = known ? args[0] : "";
        const std::string says =
            (command.empty() || shared_prefix.count(command) ? "plghost: " : "plghost " + command + ": ") +
            expand(c.says) + "\ntry 'plghost " + (command.empty() ? "" : command + " ") + "--help'\n";
        const result r = run(args, {}, work);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, says);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(work));
        EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
    }
}

} // namespace
