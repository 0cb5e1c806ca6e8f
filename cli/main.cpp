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

#include "host/binary_format.h"
#include "classlib_app.h"
#include "classlib_module.h"
#include "cli/commands.h"
#include "host/escape.h"
#include "cli/help_files.h"
#include "host/image_io.h"
#include "cli/new_project.h"
#include "os/os.h"
#include "host/random_run.h"
#include "host/sample_canvas.h"
#include "host/settings.h"
#include "host/session.h"
#include "view/view.h"

#ifndef PLGHOST_VERSION
#define PLGHOST_VERSION "0"
#endif

namespace {

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_error = 2;
// The process that made the calls ended otherwise than by plghost's return:
// the plug-in called exit or _exit, or crashed.
constexpr int exit_plugin_ended = 3;

// Each command's usage: its synopsis and what it does, written once and used
// by --help (all of them) and by "plghost COMMAND --help" (its own).
const char run_synopsis[] =
    "plghost run [--canvas FILE] [--settings FILE] [--canvas-bytes N] [--out FILE]\n"
    "            [--host-key KEY] [--fail-attach] PLUGIN CALL...\n"
    "    CALL is one of: valid  init  info  destroy  paint  tap:X,Y\n"
    "plghost run --random N [--seed S] [options as above] PLUGIN\n";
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
const char exit_details[] =
    "Exit status of run and demo: 0 when every call ran, 1 when the plug-in refused\n"
    "to load, 2 for a bad command line, a bad file or a plug-in that cannot be loaded,\n"
    "3 when the plug-in ended, stopped or broke the process (plghost run: an exception\n"
    "out of an entry point, plghost's output closed). validate and info: as said above.\n"
    "view: as run, 0 once it is quit; a plug-in that ends the process ends the view.\n";

const command_usage usages[] = {
    {"run", run_synopsis, run_details},
    {"demo", demo_synopsis, demo_details},
    {"validate", validate_synopsis, validate_details},
    {"info", info_synopsis, info_details},
    {"view", view_synopsis, view_details},
    {"new", new_synopsis, new_details},
};

// Where the README and docs/ are: beside an installed plghost, or in a
// build tree the source tree's. The manual pages are installed where man is.
std::string documentation_line() {
#ifdef PLGHOST_INSTALLED_DOC_DIR
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir =
        (fs::path(os::executable_dir()) / PLGHOST_INSTALLED_DOC_DIR).lexically_normal();
#ifdef _WIN32
    const char* pages = "README.md, docs/validate.md";
#else
    const char* pages = "README.md, docs/validate.md; man plghost";
#endif
    if (fs::is_directory(dir, ec)) return "Documentation: " + dir.string() + " (" + pages + ")\n";
#endif
    return "Documentation: README.md and docs/ of the source tree\n";
}

// The synopses under "usage:", one command after the other, then what each does.
void print_help(const char* only = nullptr) {
    std::string text;
    const char* lead = "usage: ";
    for (const auto& u : usages) {
        if (only != nullptr && std::strcmp(only, u.name) != 0) continue;
        std::string synopsis = u.synopsis;
        for (std::size_t at = 0; at < synopsis.size();) {
            const std::size_t end = synopsis.find('\n', at);
            text += lead + synopsis.substr(at, end - at + 1);
            lead = "       ";
            at = end + 1;
        }
    }
    if (only == nullptr) text += "       plghost --help    plghost --version\n";
    text += "\n";
    for (const auto& u : usages)
        if (only == nullptr || std::strcmp(only, u.name) == 0) text += u.details;
    text += "\n";
    text += exit_details;
    text += "\n" + documentation_line();
    std::fputs(text.c_str(), stdout);
}

// Messages carry paths and arguments as given, escaped so that each is one
// line whatever their bytes.
int fail(const std::string& message) {
    std::fprintf(stderr, "plghost: %s\n", printable_bytes(message).c_str());
    return exit_error;
}

// A bad command line: the one line of what is wrong, and where to read more.
int bad_usage(const std::string& message) {
    std::fprintf(stderr, "plghost: %s\ntry 'plghost --help'\n", printable_bytes(message).c_str());
    return exit_error;
}

std::optional<std::int32_t> parse_int32(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return std::int32_t(v);
}

// Decimal digits only: no sign, no spaces.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<std::uint32_t> parse_random_count(const std::string& text) {
    if (!all_digits(text) || text.size() > 7) return std::nullopt;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v < 1 || v > max_random_calls) return std::nullopt;
    return std::uint32_t(v);
}

std::optional<std::uint64_t> parse_seed(const std::string& text) {
    if (!all_digits(text)) return std::nullopt;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    return std::uint64_t(v);
}

struct call {
    enum kind { valid, init, info, destroy, paint, tap } what;
    std::int32_t x = 0, y = 0;
};

// A call, or why text is none: "unknown call jump", "tap:X,Y takes ...".
std::optional<call> parse_call(const std::string& text, std::string& why) {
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
    if (text.rfind("tap:", 0) != 0) {
        why = "unknown call " + text;
        return std::nullopt;
    }
    // Two decimal integers and a comma, nothing else: no spaces anywhere.
    const std::string point = text.substr(4);
    const auto comma = point.find(',');
    const std::string xs = point.substr(0, comma);
    const std::string ys = comma == std::string::npos ? "" : point.substr(comma + 1);
    auto integer = [](const std::string& s) {
        const std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
        return s.size() > sign &&
               s.find_first_not_of("0123456789", sign) == std::string::npos;
    };
    if (comma == std::string::npos || !integer(xs) || !integer(ys)) {
        why = "bad call " + text + " (tap:X,Y takes two integers and a comma, no spaces)";
        return std::nullopt;
    }
    const auto x = parse_int32(xs);
    const auto y = parse_int32(ys);
    if (!x || !y) {
        why = "bad call " + text + ": " + (x ? ys : xs) + " is out of range (a 32-bit integer)";
        return std::nullopt;
    }
    return call{call::tap, *x, *y};
}

void run_call(plugin_session& session, const call& c) {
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

// path is loaded, shown is how it is named in an error.
int load_plugin(plugin_session& session, const std::string& path, const std::string& shown) {
    const load_result r = session.load(path);
    switch (r.status) {
    case load_status::loaded:
        return exit_ok;
    case load_status::refused:
        return exit_refused;
    case load_status::cannot_load:
        break;
    }
    return fail(shown + ": " + r.error);
}

int run_command(int argc, char** argv) {
    std::string canvas_file, settings_file = host::default_settings_path(), out_file;
    std::string host_key = host::default_host_key;
    std::optional<std::int32_t> canvas_bytes;
    bool fail_attach = false, settings_given = false;
    std::optional<std::uint32_t> random_count;
    std::optional<std::uint64_t> seed;
    std::vector<std::string> rest;
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Options come first; "--" ends them, so that a plug-in's path may
        // start with "-".
        if (options_end || !rest.empty() || arg.empty() || arg[0] != '-') {
            rest.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--help" || arg == "-h") {
            print_help("run");
            return exit_ok;
        } else if (arg == "--random" || arg == "--seed") {
            const auto v = value();
            if (!v) return bad_usage(arg + " needs a value");
            if (arg == "--random") {
                random_count = parse_random_count(*v);
                if (!random_count)
                    return bad_usage("--random takes a number of calls from 1 to " +
                                     std::to_string(max_random_calls));
            } else {
                seed = parse_seed(*v);
                if (!seed) return bad_usage("--seed takes an integer from 0 to 18446744073709551615");
            }
        } else if (arg == "--canvas" || arg == "--settings" || arg == "--out" ||
                   arg == "--canvas-bytes" || arg == "--host-key") {
            const auto v = value();
            if (!v) return bad_usage(arg + " needs a value");
            if (v->empty()) return bad_usage(arg + " needs a value, not an empty one");
            if (arg == "--canvas") canvas_file = *v;
            if (arg == "--settings") settings_file = *v, settings_given = true;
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
    if (seed && !random_count) return bad_usage("--seed goes with --random N");
    if (random_count && rest.size() > 1)
        return bad_usage("--random makes the calls itself: no CALL after the plug-in (" + rest[1] +
                         ")");
    std::vector<call> calls;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        std::string why;
        const auto c = parse_call(rest[i], why);
        if (!c) return bad_usage(why);
        calls.push_back(*c);
    }
    if (!out_file.empty() && image_type(out_file).empty())
        return fail(out_file + ": unknown image type (use .bmp or .png)");
    // Every file by its absolute path from here on: the plug-in may change
    // the working folder before anything is written.
    const std::string plugin_path = os::absolute_path(plugin);
    std::string settings_path = os::absolute_path(settings_file);
    const std::string out_path = out_file.empty() ? out_file : os::absolute_path(out_file);
    if (!out_path.empty())
        if (const std::string why = os::output_refusal(out_path); !why.empty())
            return fail(out_file + ": " + why);
    if (canvas_bytes && *canvas_bytes > PLG_CANVAS_BYTES)
        return fail("--canvas-bytes " + std::to_string(*canvas_bytes) +
                    " is more than the canvas holds (" + std::to_string(PLG_CANVAS_BYTES) +
                    " bytes)");

    // A plug-in built for another system or processor: which plghost runs it,
    // rather than the loader's own words.
    {
        binary_format format;
        std::string ignored;
        if (read_binary_format_of(plugin, format, ignored))
            if (const std::string note = foreign_plugin(format); !note.empty())
                return fail(plugin + ": " + note);
    }

    std::vector<std::uint8_t> canvas = sample_canvas();
    if (!canvas_file.empty()) {
        std::string error;
        if (!read_canvas_image(canvas_file, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, canvas, error))
            return fail(canvas_file + ": " + error);
    }
    // A random run starts from an empty store of its own, so that its trace
    // depends on the seed alone; it is removed after.
    namespace fs = std::filesystem;
    struct remove_after {
        std::string dir, settings_file, host_key;
        ~remove_after() {
            if (dir.empty()) return;
            host::remove_settings(settings_file, host_key);
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } remove_temp;
    // plghost.exe makes the calls in a second process started with this
    // command line (run_apart), which ends without unwinding: that one takes
    // this one's store, named in its environment, rather than making one that
    // nothing would remove.
    std::string inherited_store;
#ifdef _WIN32
    constexpr const char* random_store_variable = "PLGHOST_RANDOM_STORE";
    if (const char* given = std::getenv(random_store_variable); given != nullptr) {
        inherited_store = given;
        _putenv_s(random_store_variable, "");
    }
#endif
    if (random_count && !settings_given) {
        const std::string dir =
            !inherited_store.empty() ? inherited_store : os::make_temp_dir("random");
        if (dir.empty()) return fail("cannot make a temporary folder for the run's settings");
        settings_file = (fs::path(dir) / "settings.ini").string();
        // A key as unique as the folder, so that runs side by side keep apart.
        host_key = std::string(host::default_host_key) + "-" + fs::path(dir).filename().string();
        if (inherited_store.empty()) {
            host::remove_settings(settings_file, host_key);
            remove_temp = {dir, settings_file, host_key};
#ifdef _WIN32
            _putenv_s(random_store_variable, dir.c_str());
#endif
        }
        settings_path = os::absolute_path(settings_file);
    }
    // The plug-in's calls in a process apart, whose end tells whether plghost
    // or the plug-in ended it.
    const os::apart_end end = os::run_apart([&]() -> int {
        std::string error;
        if (!host::install_settings(settings_path, host_key, error))
            return fail("settings: " + error);
        {
            plugin_session session(stdout);
            session.set_canvas(canvas);
            if (canvas_bytes) session.set_canvas_bytes(*canvas_bytes);
            if (random_count) session.trace(random_run_header(*random_count, seed.value_or(1)));
            if (fail_attach) cl_ext_fail_next_init(1);
            const int status = load_plugin(session, plugin_path, plugin);
            cl_ext_fail_next_init(0);
            if (status != exit_ok) return status;
            try {
                if (random_count) run_random_calls(session, *random_count, seed.value_or(1));
                for (const call& c : calls) run_call(session, c);
            } catch (const plugin_threw& e) {
                // The call never returned: the rest is not run, nothing written.
                std::fprintf(stderr, "plghost: %s: %s\n", printable_bytes(plugin).c_str(), e.what());
                return exit_plugin_ended;
            }
            session.unload();
            canvas = session.canvas();
        }
        cl_app_uninstall();
        if (!out_path.empty() &&
            !write_canvas_image(out_path, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, canvas, error))
            return fail(out_file + ": " + error);
        return exit_ok;
    });
#ifdef _WIN32
    _putenv_s(random_store_variable, "");
#endif
    if (end.leftovers > 0)
        std::fprintf(stderr, "plghost: %s: the plug-in left %zu %s running; ended %s\n",
                     printable_bytes(plugin).c_str(), end.leftovers, end.leftovers == 1 ? "process" : "processes",
                     end.leftovers == 1 ? "it" : "them");
    if (!end.started) return fail(end.how);
    if (end.own) {
        if (end.broke.empty()) return end.status;
        // Body returned: its own failure, if any, goes first.
        std::fprintf(stderr, "plghost: %s: the plug-in %s: the trace is incomplete\n",
                     printable_bytes(plugin).c_str(), end.broke.c_str());
        return end.status != exit_ok ? end.status : exit_plugin_ended;
    }
    if (end.stopped)
        std::fprintf(stderr, "plghost: %s: the plug-in stopped the process (%s); ended it\n",
                     printable_bytes(plugin).c_str(), end.how.c_str());
    else
        std::fprintf(stderr, "plghost: %s: the plug-in ended the process (%s)\n",
                     printable_bytes(plugin).c_str(), end.how.c_str());
    return exit_plugin_ended;
}

// The files plghost demo writes, and nothing else.
const char* const demo_pictures[] = {"canvas-off.png", "canvas-on.png", "submenu-off-on.png"};

int demo_command(int argc, char** argv) {
    std::string out_dir = "demo-out";
    bool force = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out-dir") {
            if (i + 1 >= argc) return bad_usage("--out-dir needs a value");
            out_dir = argv[++i];
            if (out_dir.empty()) return bad_usage("--out-dir needs a value, not an empty one");
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--help" || arg == "-h") {
            print_help("demo");
            return exit_ok;
        } else {
            return bad_usage("unknown demo argument " + arg);
        }
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // What is in DIR is another program's unless asked otherwise: refused
    // before anything is written. A link counts, even one to nothing.
    if (!force)
        for (const char* name : demo_pictures) {
            const fs::path path = fs::path(out_dir) / name;
            if (fs::symlink_status(path, ec).type() != fs::file_type::not_found)
                return fail(path.string() +
                            " exists; plghost demo replaces it only with --force");
        }
    fs::create_directories(out_dir, ec);
    if (ec) return fail(out_dir + ": " + ec.message());
    const std::string pictures_dir = os::absolute_path(out_dir);
    // With --force too, what cannot be replaced (a folder, a FIFO, a
    // device) is refused before the plug-in runs, as run's --out is.
    for (const char* name : demo_pictures)
        if (const std::string why = os::output_refusal((fs::path(pictures_dir) / name).string());
            !why.empty())
            return fail((fs::path(out_dir) / name).string() + ": " + why);
    // The demo's own settings, new each time so that it begins with the switch
    // off, in a temporary folder it removes after: a key file there, on
    // Windows a registry key of its own beside the host's.
    const std::string temp = os::make_temp_dir("demo");
    if (temp.empty()) return fail("cannot make a temporary folder for the demo's settings");
    struct remove_after {
        std::string dir;
        ~remove_after() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } remove_temp{temp};
    const std::string settings_file = os::absolute_path((fs::path(temp) / "settings.ini").string());
    const std::string demo_host_key = std::string(host::default_host_key) + "-demo";
    host::remove_settings(settings_file, demo_host_key);
    std::string error;
    if (!host::install_settings(settings_file, demo_host_key, error))
        return fail("settings: " + error);

    // Beside plghost in a build tree; in an installed one, where plug-ins are installed.
    const fs::path exe_dir = os::executable_dir();
    std::string plugin = (exe_dir / os::plugin_file_name()).string();
#ifdef PLGHOST_INSTALLED_PLUGIN_DIR
    if (!fs::exists(plugin, ec))
        plugin = (exe_dir / PLGHOST_INSTALLED_PLUGIN_DIR / os::plugin_file_name()).lexically_normal().string();
#endif
    std::vector<std::uint8_t> off, on;
    {
        plugin_session session(stdout);
        session.set_canvas(sample_canvas());
        plugin = os::absolute_path(plugin);
        const int status = load_plugin(session, plugin, plugin);
        if (status != exit_ok) return status;
        session.valid();
        session.init();
        session.info();
        session.paint();
        off = session.canvas();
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
        {demo_pictures[0], dib_to_rgb(off, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {demo_pictures[1], dib_to_rgb(on, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {demo_pictures[2], side_by_side(off, on, 4)},
    };
    for (const auto& o : outputs) {
        const std::string path = (fs::path(out_dir) / o.name).string();
        if (!write_png((fs::path(pictures_dir) / o.name).string(), o.image, error))
            return fail(path + ": " + error);
        std::printf("wrote %s\n", printable_bytes(path).c_str());
    }
    return exit_ok;
}

int run_main(int argc, char** argv) {
    if (argc < 2) return bad_usage("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        print_help();
        return exit_ok;
    }
    // For the build: the manual pages and the shell completion, from the
    // texts above. "--help-man" names the pages; "--help-man PAGE DOC_DIR"
    // prints one, naming DOC_DIR as the documentation's folder.
    if (command == "--help-man" && argc == 2) {
        for (const std::string& name : man_page_names(usages)) std::printf("%s\n", name.c_str());
        return exit_ok;
    }
    if (command == "--help-man" && argc == 4) {
        const std::string page = man_page(usages, argv[2], PLGHOST_VERSION, exit_details, argv[3]);
        if (page.empty()) return bad_usage(std::string("no manual page ") + argv[2]);
        std::fputs(page.c_str(), stdout);
        return exit_ok;
    }
    if (command == "--help-completion" && argc == 3 && std::strcmp(argv[2], "bash") == 0) {
        std::fputs(bash_completion(usages).c_str(), stdout);
        return exit_ok;
    }
    if (command == "--version") {
        std::printf("plghost %s\n", PLGHOST_VERSION);
        return exit_ok;
    }
    for (const auto& u : usages)
        if (command == u.name && argc == 3 && std::strcmp(argv[2], "--help") == 0) {
            print_help(u.name);
            return exit_ok;
        }
    if (command == "run") return run_command(argc - 2, argv + 2);
    if (command == "demo") return demo_command(argc - 2, argv + 2);
    if (command == "validate") return validate_command(argc - 2, argv + 2);
    if (command == "info") return info_command(argc - 2, argv + 2);
    if (command == "view") return view_command(argc - 2, argv + 2);
    if (command == "new") return new_command(argc - 2, argv + 2);
    return bad_usage("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    os::binary_stdio();
    try {
        return run_main(argc, argv);
    } catch (const std::exception& e) {
        // Out of memory or a broken stream: still one line and a failure.
        return fail(e.what());
    }
}
