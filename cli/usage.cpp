#include "cli/usage.h"

#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "os/os.h"
#include "view/view.h"

namespace cli {

namespace {

// Every line, the last included, must end in a newline, because print_help() cuts the synopsis
// there. A continuation line carries its own indent, here 12 spaces, the width of "plghost run ",
// and print_help() puts the same lead before it as before any other line.
const char run_synopsis[] =
    "plghost run [--canvas FILE] [--settings FILE] [--canvas-bytes N] [--out FILE]\n"
    "            [--host-key KEY] [--fail-attach] PLUGIN CALL...\n"
    "    CALL is one of: valid  init  info  destroy  paint  tap:X,Y\n"
    "plghost run --random N [--seed S] [options as above] PLUGIN\n";

// Appended to the help unchanged, so the column layout here is what the user sees. The limit of
// 756000 is the size of the whole canvas: 240 x 1050 pixels at 3 bytes each.
const char run_details[] =
    "run      load PLUGIN, make the calls in order, print each call and the platform\n"
    "         events it causes, unload, and write the canvas to --out (.bmp or .png).\n"
    "  --canvas FILE        the 240 x 1050 canvas, a 24-bit BMP or PNG (default: the\n"
    "                       built-in sample canvas)\n"
    "  --settings FILE      the settings key file, created when missing (default:\n"
    "                       $XDG_CONFIG_HOME/plghost/settings.ini)\n"
    "  --canvas-bytes N     hand the plug-in N as the canvas length (at most 756000)\n"
    "  --out FILE           write the canvas after the calls\n"
    "  --host-key KEY       the host's registry key, HKCU\\Software\\KEY (default: plghost);\n"
    "                       used by the Windows build, whose settings live there in\n"
    "                       place of the settings file, and ignored elsewhere\n"
    "  --fail-attach        make the class library refuse the plug-in's registration\n"
    "  --random N           make N calls (1 to 1000000) drawn from a generator seeded\n"
    "                       with S (--seed, default 1), then destroy; each paint is\n"
    "                       followed by the canvas's CRC-32. Two builds that behave\n"
    "                       alike print the same trace. Settings: a new, empty store\n"
    "                       of the run's own unless --settings is given\n"
    "  --seed S             the generator's seed, 0 to 18446744073709551615\n";

const char demo_synopsis[] = "plghost demo [--out-dir DIR] [--force]\n";

const char demo_details[] =
    "demo     paint the built-in canvas with the switch off, tap the button, paint\n"
    "         again, and write both canvases and a side-by-side picture to DIR\n"
    "         (default ./demo-out), with settings of its own that it removes after.\n"
    "  --out-dir DIR        the folder of the pictures, made when missing\n"
    "  --force              replace the pictures of an earlier demo in DIR (without\n"
    "                       it, a DIR that holds any of them is refused)\n";

const char validate_synopsis[] =
    "plghost validate [--json FILE] [--seed N] [--only PATTERN] [--skip PATTERN]\n"
    "                 [--timeout S] [--strict] [--quiet] [--in-process] [--list]\n"
    "                 [--device armv4] [--memcheck]\n"
    "                 PLUGIN...\n";

const char validate_details[] =
    "validate check that each PLUGIN keeps to the host interface: each check in a\n"
    "         child process of its own, one line per check, then SUCCESS or FAILURE,\n"
    "         one block per plug-in (see the documentation's docs/validate.md; exit\n"
    "         status 0 when nothing failed, 1 otherwise).\n"
    "  --json FILE          write the results as JSON too\n"
    "  --seed N             replay the randomised checks with seed N\n"
    "  --only PATTERN       run the checks whose names match (comma-separated, * ?)\n"
    "  --skip PATTERN       leave out the checks whose names match (--only and --skip\n"
    "                       may each be given again)\n"
    "  --timeout S          time limit of each check (default 10 s, 60 s under an\n"
    "                       emulator)\n"
    "  --device armv4       the device check fails what the StrongARM cannot run\n"
    "                       (by default, for an ARMv5TE core, it warns)\n"
    "  --strict             a WARN counts as a failure\n"
    "  --quiet              print only the checks that did not pass, and the summary\n"
    "  --in-process         run the checks in this process, for a debugger or a\n"
    "                       sanitizer: a crash ends the run, a hang hangs it\n"
    "  --memcheck           run each check's child under valgrind's memcheck: what\n"
    "                       it finds in the plug-in's code fails the check (time\n"
    "                       limit 200 s unless --timeout)\n"
    "  --list               name the checks\n";

const char info_synopsis[] = "plghost info [--json] [--timeout S] PLUGIN\n";

// The exit statuses have to stay in this text and in validate's, since exit_details only refers
// back to them.
const char info_details[] =
    "info     describe PLUGIN without running a sequence: its file, format (ELF or\n"
    "         PE, 32- or 64-bit, machine), the six entry points found or missing,\n"
    "         its other exports, and after one load whether it registered with the\n"
    "         class library, plg_valid's result and its display name (exit status\n"
    "         0 when it loads with the six, 1 when it cannot be loaded or a call\n"
    "         crashed, hung or threw, 2 when it is no shared library). The load and\n"
    "         the calls run in a child process, as validate's checks do. For an ARM\n"
    "         plug-in also what it asks of the core: the instructions an ARMv4 core\n"
    "         (the StrongARM) lacks, Thumb code, the floating-point and other\n"
    "         run-time helpers it imports, and text relocations.\n"
    "  --json               the same as JSON\n"
    "  --timeout S          time limit of the load and calls (default 10 s)\n";

const char view_synopsis[] =
    "plghost view [--canvas FILE] [--settings FILE] [--scale N] [--submenu-origin X,Y]\n"
    "             [--no-reload] PLUGIN\n";

// The default origin 0,730 is typed in, not taken from plg.h, so it has to follow PLG_SUBMENU_X
// and PLG_SUBMENU_Y by hand.
const char view_details[] =
    "view     show the canvas in a window: load PLUGIN, call plg_valid, plg_init,\n"
    "         plg_info and plg_update_submenu, and print the trace as run does. A\n"
    "         click (press and release on one canvas pixel) is a tap; keys: p paint,\n"
    "         r reload, s save the canvas as a PNG beside the settings, q quit.\n"
    "         The plug-in is reloaded when its file has been rebuilt.\n"
    "  --canvas FILE, --settings FILE   as for run\n"
    "  --scale N            each canvas pixel as N x N screen pixels (1 to 16;\n"
    "                       default: the largest that fits the display's height)\n"
    "  --submenu-origin X,Y the canvas point of sub-menu point (0, 0) (default\n"
    "                       0,730: PLG_SUBMENU_X,PLG_SUBMENU_Y of plg.h)\n"
    "  --no-reload          do not watch the plug-in's file\n";

// A build without SDL2 for its target (the Windows builds, a 32-bit one
// without a 32-bit SDL2) knows the command and says why it is not there.
const char view_missing_details[] =
    "view     not in this build: it needs SDL2, which this build's target lacks\n"
    "         (for the Windows builds Debian packages no SDL2 for mingw-w64).\n";

const char new_synopsis[] = "plghost new [--with-settings] DIR\n";

const char new_details[] =
    "new      write a plug-in project into DIR, a new or an empty folder: CMakeLists.txt\n"
    "         (find_package(plg), plg_add_plugin, plg_add_validate_test), one C source\n"
    "         and a README on building it for each target. It builds and passes\n"
    "         plghost validate as written.\n"
    "  --with-settings      the plug-in keeps its switch in the host's settings and\n"
    "                       registers with the class library (plg::classlib)\n";

} // namespace

const char exit_details[] =
    "Exit status of run and demo: 0 when every call ran, 1 when the plug-in refused\n"
    "to load, 2 for a bad command line, a bad file or a plug-in that cannot be loaded,\n"
    "3 when the plug-in ended, stopped or broke the process (plghost run: an exception\n"
    "out of an entry point, plghost's output closed). validate and info: as said above.\n"
    "view: as run, 0 once it is quit; a plug-in that ends the process ends the view.\n"
    "Every command: 2 when its own output cannot be written (one line on the other\n"
    "stream); ended by SIGPIPE when that output's reader has gone, by SIGINT, SIGTERM\n"
    "or SIGHUP as sent, once its children are ended and its temporary folders gone.\n";

std::span<const command_entry> command_entries() {
    static const command_entry all[] = {
        {&run_line, run_synopsis, run_details, run_command},
        {&demo_line, demo_synopsis, demo_details, demo_command},
        {&validate_line, validate_synopsis, validate_details, validate_command},
        {&info_line, info_synopsis, info_details, info_command},
        {&view_line, view_synopsis, view::available() ? view_details : view_missing_details,
         view_command},
        {&new_line, new_synopsis, new_details, new_command},
    };
    return all;
}

std::span<const command_usage> usages() {
    static const std::vector<command_usage> all = [] {
        std::vector<command_usage> each;
        for (const command_entry& c : command_entries())
            each.push_back({c.line->name, c.synopsis, c.details});
        return each;
    }();
    return all;
}

namespace {

// Where the README and docs/ are: beside an installed plghost, or in a
// build tree the source tree's. The manual pages are installed where man is.
std::string documentation_line() {
#ifdef PLGHOST_INSTALLED_DOC_DIR
    namespace fs = std::filesystem;
    std::error_code ec;
    // The installed folder is found relative to the executable, so a moved installation still
    // finds it. The normalising works on the text alone: /usr/bin joined with ../share/doc would
    // become /usr/share/doc.
    const fs::path dir =
        (fs::path(os::executable_dir()) / PLGHOST_INSTALLED_DOC_DIR).lexically_normal();
#ifdef _WIN32
    const char* pages = "README.md, docs/validate.md";
#else
    const char* pages = "README.md, docs/validate.md; man plghost";
#endif
    // The error_code form does not throw: a folder that is missing or cannot be examined counts as
    // absent, and the source tree line below is used instead.
    if (fs::is_directory(dir, ec)) return "Documentation: " + dir.string() + " (" + pages + ")\n";
#endif
    return "Documentation: README.md and docs/ of the source tree\n";
}


} // namespace

// The synopses under "usage:", one command after the other, then what each does.
void print_help(const char* only) {
    std::string text;
    // Seven characters, the same width as the blanks that replace it after the first line, so all
    // synopsis lines align.
    const char* lead = "usage: ";
    for (const auto& u : usages()) {
        // A name that is in no row is not an error: no synopsis or details are added, and the exit
        // statuses and the documentation line are still printed.
        if (only != nullptr && std::strcmp(only, u.name) != 0) continue;
        std::string synopsis = u.synopsis;
        for (std::size_t at = 0; at < synopsis.size();) {
            // Relies on the closing newline: without one, find() gives npos, end + 1 wraps to 0
            // and the loop never ends. For "ab\ncd\n" the ends are 2 and 5, and at goes 0, 3, 6,
            // which is the size.
            const std::size_t end = synopsis.find('\n', at);
            text += lead + synopsis.substr(at, end - at + 1);
            // Set outside any per-command reset, so "usage: " appears once in the whole output,
            // not once for each command.
            lead = "       ";
            at = end + 1;
        }
    }
    if (only == nullptr) text += "       plghost --help    plghost --version\n";
    text += "\n";
    // A second pass, so that all the synopses come before the first details.
    for (const auto& u : usages())
        if (only == nullptr || std::strcmp(only, u.name) == 0) text += u.details;
    text += "\n";
    text += exit_details;
    text += "\n" + documentation_line();
    std::fputs(text.c_str(), stdout);
}


} // namespace cli

namespace cli {

// A value is the exit status the caller must return at once; nullopt means the arguments are good
// and the command may run. Help is tested first, so when both help and an error are set, the help
// is printed and the status is exit_ok.
std::optional<int> help_or_mistake(const command& c, const arguments& a) {
    if (a.help) {
        print_help(c.name);
        return exit_ok;
    }
    if (!a.error.empty()) return fail(c, a.error);
    return std::nullopt;
}

} // namespace cli
