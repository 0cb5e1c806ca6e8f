// plghost: a reference host for sub-menu plug-ins. It loads a plug-in by path,
// hands it a context record and a canvas as the host application does, runs
// calls, prints what happens, and writes the canvas as an image.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "classlib_app.h"
#include "classlib_module.h"
#include "image_io.h"
#include "os.h"
#include "sample_canvas.h"
#include "session.h"
#include "validate.h"
#include "view.h"

#ifndef PLGHOST_VERSION
// A build that sets no version still compiles, and --version then prints "plghost 0".
#define PLGHOST_VERSION "0"
#endif

namespace {

constexpr int exit_ok = 0;
// In run and demo this status comes only from load_status::refused; a library that cannot be
// loaded at all goes through fail() and gives 2.
constexpr int exit_refused = 1;
constexpr int exit_error = 2;

const char usage[] =
    "usage: plghost run [--canvas FILE] [--settings FILE] [--canvas-bytes N] [--out FILE]\n"
    "                   [--host-key KEY] [--fail-attach] PLUGIN CALL...\n"
    "           CALL is one of: valid  init  info  destroy  paint  tap:X,Y\n"
    "       plghost demo [--out-dir DIR]\n"
    "       plghost validate [--json FILE] [--seed N] [--only PATTERN] [--timeout S]\n"
    "                        [--list] PLUGIN\n"
    "       plghost view [--canvas FILE] [--settings FILE] [--scale N]\n"
    "                    [--submenu-origin X,Y] [--no-reload] PLUGIN\n"
    "       plghost --help    plghost --version\n"
    "\n"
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
    "demo     paint the built-in canvas with the switch off, tap the button, paint\n"
    "         again, and write both canvases and a side-by-side picture to DIR\n"
    "         (default ./demo-out), with a settings file of its own there.\n"
    "validate check that PLUGIN keeps to the host interface: each check in a child\n"
    "         process of its own, one line per check, then SUCCESS or FAILURE (see\n"
    "         docs/validate.md; exit status 0 when nothing failed, 1 otherwise).\n"
    "  --json FILE          write the results as JSON too\n"
    "  --seed N             replay the randomised checks with seed N\n"
    "  --only PATTERN       run the checks whose names match (comma-separated, * ?)\n"
    "  --timeout S          time limit of each check (default 10 s)\n"
    "  --list               name the checks\n";

// Kept apart from usage because print_usage puts view_usage between the two, so that the exit
// statuses close the whole text.
const char usage_end[] =
    "\n"
    "Exit status: 0 when every call ran, 1 when the plug-in refused to load,\n"
    "2 for a bad command line, a bad file or a plug-in that cannot be loaded.\n";

// The stream is a parameter because --help is an answer and goes to stdout, while a bad command
// line sends the same text to stderr.
void print_usage(std::FILE* to) {
    std::fputs(usage, to);
    std::fputs(view_usage, to);
    std::fputs(usage_end, to);
}

// Returns the exit status so that a caller can report and leave in one statement. The message goes
// to stderr, which keeps it out of the trace on stdout.
int fail(const std::string& message) {
    std::fprintf(stderr, "plghost: %s\n", message.c_str());
    return exit_error;
}

// For a command line that cannot be understood: the usage text follows the message. Errors about
// files and limits use fail() instead, where the long text would bury the reason.
int bad_usage(const std::string& message) {
    std::fprintf(stderr, "plghost: %s\n", message.c_str());
    print_usage(stderr);
    return exit_error;
}

// Accepts a decimal number only when it fills the whole text: "12x" stops at the x and is refused,
// and so is 2147483648, one above INT32_MAX. Leading blanks and a sign are taken, as strtoll
// allows them.
std::optional<std::int32_t> parse_int32(const std::string& text) {
    // strtoll converts nothing here and leaves end on the terminator, so without this test an
    // empty text would pass as 0.
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of its own.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return std::int32_t(v);
}

// One step of a run. Only tap uses x and y; the other kinds leave them at 0.
struct call {
    enum kind { valid, init, info, destroy, paint, tap } what;
    std::int32_t x = 0, y = 0;
};

std::optional<call> parse_call(const std::string& text) {
    static const struct {
        const char* name;
        call::kind what;
    } plain[] = {{"valid", call::valid},
                 {"init", call::init},
                 {"info", call::info},
                 {"destroy", call::destroy},
                 {"paint", call::paint}};
    for (const auto& p : plain)
        if (text == p.name) return call{p.what};
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (text.rfind("tap:", 0) != 0) return std::nullopt;
    const std::string point = text.substr(4);
    // Splits at the first comma: "tap:200,100" gives 200 and 100, while "tap:1,2,3" leaves "2,3"
    // for y, which parse_int32 refuses. The point is not compared with the canvas size, so
    // "tap:-5,10" is a valid call.
    const auto comma = point.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const auto x = parse_int32(point.substr(0, comma));
    const auto y = parse_int32(point.substr(comma + 1));
    if (!x || !y) return std::nullopt;
    return call{call::tap, *x, *y};
}

// Takes no result back from the session, so whatever a call answers, the next one still runs; only
// an exception cuts the sequence short.
void run_call(host_session& session, const call& c) {
    switch (c.what) {
    case call::valid:
        session.valid();
        break;
    case call::init:
        session.init();
        break;
    case call::info:
        session.info();
        break;
    case call::destroy:
        session.destroy();
        break;
    case call::paint:
        session.paint();
        break;
    case call::tap:
        session.tap(c.x, c.y);
        break;
    }
}

// Turns the outcome of a load into an exit status. A refusal prints nothing here, whereas a
// failure is reported with the path and the session's reason.
int load_plugin(host_session& session, const std::string& path) {
    std::string error;
    switch (session.load(path, error)) {
    case load_status::loaded:
        return exit_ok;
    case load_status::refused:
        return exit_refused;
    case load_status::failed:
        break;
    }
    return fail(path + ": " + error);
}

// Reads and checks the whole command line before it touches a file or the plug-in, so a misspelt
// last call is reported before the first one has run.
int run_command(int argc, char** argv) {
    std::string canvas_file, settings_file = os::default_settings_path(), out_file;
    std::string host_key = os::default_host_key;
    std::optional<std::int32_t> canvas_bytes;
    bool fail_attach = false;
    std::vector<std::string> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own i, so the value is not read again as an option. The next word is
        // taken whatever it looks like: "--out --canvas" names a file called "--canvas".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // The first word that is not an option is the plug-in, and from then on every word goes to
        // rest. Options must therefore come before PLUGIN; a later "--out" is read as a call and
        // refused.
        if (!rest.empty() || arg.empty() || arg[0] != '-') {
            rest.push_back(arg);
        } else if (arg == "--canvas" || arg == "--settings" || arg == "--out" ||
                   arg == "--canvas-bytes" || arg == "--host-key") {
            const auto v = value();
            if (!v) return bad_usage(arg + " needs a value");
            if (arg == "--canvas") canvas_file = *v;
            if (arg == "--settings") settings_file = *v;
            if (arg == "--out") out_file = *v;
            if (arg == "--host-key") host_key = *v;
            if (arg == "--canvas-bytes") {
                canvas_bytes = parse_int32(*v);
                if (!canvas_bytes) return bad_usage("--canvas-bytes takes a 32-bit integer");
            }
        } else if (arg == "--fail-attach") {
            fail_attach = true;
        } else {
            return bad_usage("unknown option " + arg);
        }
    }
    if (rest.empty()) return bad_usage("run needs a plug-in");
    const std::string plugin = rest[0];
    std::vector<call> calls;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const auto c = parse_call(rest[i]);
        if (!c) return bad_usage("unknown call " + rest[i]);
        calls.push_back(*c);
    }
    // Checked this early because write_canvas_image would notice the bad extension only after all
    // the calls had run.
    if (!out_file.empty() && image_type(out_file).empty())
        return fail(out_file + ": unknown image type (use .bmp or .png)");
    // Only the upper end is limited: 240 x 1050 pixels of 3 bytes make the 756000 that the usage
    // text names. Zero and negative lengths go on to the session.
    if (canvas_bytes && *canvas_bytes > PLG_CANVAS_BYTES)
        return fail("--canvas-bytes " + std::to_string(*canvas_bytes) +
                    " is more than the canvas holds (" + std::to_string(PLG_CANVAS_BYTES) +
                    " bytes)");

    std::vector<std::uint8_t> canvas = sample_canvas();
    if (!canvas_file.empty()) {
        std::string error;
        if (!read_canvas_image(canvas_file, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, canvas, error))
            return fail(canvas_file + ": " + error);
    }
    std::string error;
    // Comes before the session so that the settings store is already in place when the plug-in's
    // own code first runs.
    if (!os::install_settings(settings_file, host_key, error)) return fail("settings: " + error);

    int status = exit_ok;
    {
        // The session has a block of its own so that it is destroyed before cl_app_uninstall takes
        // the application object away.
        host_session session(stdout);
        session.set_canvas(canvas);
        if (canvas_bytes) session.set_canvas_bytes(*canvas_bytes);
        // Armed directly before the load and set back to 0 directly after it, so that the forced
        // refusal does not carry over to anything later.
        if (fail_attach) cl_ext_fail_next_init(1);
        status = load_plugin(session, plugin);
        cl_ext_fail_next_init(0);
        // After a refused or failed load no call is made and no image is written.
        if (status != exit_ok) return status;
        for (const call& c : calls) run_call(session, c);
        session.unload();
        // Copied out because the session ends with this block, while the image is written after
        // it.
        canvas = session.canvas();
    }
    cl_app_uninstall();
    if (!out_file.empty() &&
        !write_canvas_image(out_file, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, canvas, error))
        return fail(out_file + ": " + error);
    return exit_ok;
}

// Runs a fixed sequence with the plug-in and saves the canvas before and after the tap. The
// session's trace goes to stdout as in run.
int demo_command(int argc, char** argv) {
    std::string out_dir = "demo-out";
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out-dir") {
            if (i + 1 >= argc) return bad_usage("--out-dir needs a value");
            out_dir = argv[++i];
        } else {
            return bad_usage("unknown demo argument " + arg);
        }
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder that already exists is no error, so the demo can be repeated in the same place.
    fs::create_directories(out_dir, ec);
    if (ec) return fail(out_dir + ": " + ec.message());
    // The demo's own settings, started afresh so that it begins with the switch off.
    // On Windows that is a registry key of its own, beside the host's.
    const std::string settings_file = (fs::path(out_dir) / "settings.ini").string();
    const std::string demo_host_key = std::string(os::default_host_key) + "-demo";
    // Must precede install_settings, which keeps a store it finds. Nothing is reported if there
    // was none to remove, as on a first run.
    os::remove_settings(settings_file, demo_host_key);
    std::string error;
    if (!os::install_settings(settings_file, demo_host_key, error))
        return fail("settings: " + error);

    // Looked for beside the executable, so the demo does not depend on the current folder.
    const std::string plugin = (fs::path(os::executable_dir()) / os::plugin_file_name()).string();
    std::vector<std::uint8_t> off, on;
    {
        host_session session(stdout);
        session.set_canvas(sample_canvas());
        const int status = load_plugin(session, plugin);
        if (status != exit_ok) return status;
        session.valid();
        session.init();
        session.info();
        session.paint();
        // Copied before the tap, since the second paint works on the same session's canvas.
        off = session.canvas();
        // The point has to lie on the plug-in's button. If the button moves, this must move with
        // it, or both pictures show the same state.
        session.tap(200, 100);
        session.paint();
        on = session.canvas();
        session.destroy();
        session.unload();
    }
    cl_app_uninstall();

    const struct {
        const char* name;
        rgb_image image;
    } outputs[] = {
        {"canvas-off.png", dib_to_rgb(off, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {"canvas-on.png", dib_to_rgb(on, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {"submenu-off-on.png", side_by_side(off, on, 4)},
    };
    // Stops at the first file that cannot be written; those already written stay.
    for (const auto& o : outputs) {
        const std::string path = (fs::path(out_dir) / o.name).string();
        if (!write_png(path, o.image, error)) return fail(path + ": " + error);
        std::printf("wrote %s\n", path.c_str());
    }
    return exit_ok;
}

int run_main(int argc, char** argv) {
    if (argc < 2) return bad_usage("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        print_usage(stdout);
        return exit_ok;
    }
    if (command == "--version") {
        std::printf("plghost %s\n", PLGHOST_VERSION);
        return exit_ok;
    }
    // The handlers get the arguments without the program name and the command, so they count from
    // 0.
    if (command == "run") return run_command(argc - 2, argv + 2);
    if (command == "demo") return demo_command(argc - 2, argv + 2);
    if (command == "validate") return validate_command(argc - 2, argv + 2);
    if (command == "view") return view_command(argc - 2, argv + 2);
    return bad_usage("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    // Comes before any output, so that no line is written with translated newlines.
    os::binary_stdio();
    try {
        return run_main(argc, argv);
    } catch (const std::exception& e) {
        // Out of memory or a broken stream: still one line and a failure.
        return fail(e.what());
    }
}
