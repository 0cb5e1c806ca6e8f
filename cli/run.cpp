// plghost run: load a plug-in, make the calls of the command line (or random
// ones) in a process apart, print the trace, write the canvas.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "classlib_app.h"
#include "classlib_module.h"
#include "cli/commands.h"
#include "host/binary_format.h"
#include "host/escape.h"
#include "host/image_io.h"
#include "host/random_run.h"
#include "host/sample_canvas.h"
#include "host/session.h"
#include "host/settings.h"
#include "os/files.h"
#include "os/os.h"
#include "os/own_output.h"
#include "os/plugin_output.h"
#include "os/termination.h"

namespace cli {

namespace {

const option run_options[] = {
    {"--canvas", "FILE"},   {"--settings", "FILE"}, {"--canvas-bytes", "N"}, {"--out", "FILE"},
    {"--host-key", "KEY"},  {"--fail-attach"},      {"--random", "N"},       {"--seed", "S"},
};

// The process that made the calls ended otherwise than by plghost's return:
// the plug-in called exit or _exit, or crashed.
constexpr int exit_plugin_ended = 3;

// Empty text is turned away first, since strtoll would read it as 0 with nothing left over. errno
// catches numbers too long for long long, the range check those that fit there but not in 32 bits,
// such as 2147483648. Leading spaces and a sign are accepted, so a caller that wants neither must
// check for itself.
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
    if (v < 1 || v > host::max_random_calls) return std::nullopt;
    return std::uint32_t(v);
}

// The digits check matters because strtoull accepts a minus sign and wraps the value: "-1" would
// become the largest seed. 18446744073709551616, one above the range, sets errno and is refused.
std::optional<std::uint64_t> parse_seed(const std::string& text) {
    if (!all_digits(text)) return std::nullopt;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    return std::uint64_t(v);
}

// One call of the command line, ready to be made. x and y are set for a tap and stay 0 for the
// other kinds.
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
    // Searching backwards from position 0 can match only there, so this asks whether the text
    // starts with "tap:".
    if (text.rfind("tap:", 0) != 0) {
        why = "unknown call " + text;
        return std::nullopt;
    }
    // Two decimal integers and a comma, nothing else: no spaces anywhere.
    const std::string point = text.substr(4);
    // "tap:-3,40" leaves "-3,40", split into "-3" and "40". Only the first comma splits, so
    // "1,2,3" gives "2,3" for the second part, which is then refused as no integer.
    const auto comma = point.find(',');
    const std::string xs = point.substr(0, comma);
    const std::string ys = comma == std::string::npos ? "" : point.substr(comma + 1);
    // Asks for at least one digit after an optional sign. parse_int32 alone would let leading
    // spaces through.
    auto integer = [](const std::string& s) {
        const std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
        return s.size() > sign &&
               s.find_first_not_of("0123456789", sign) == std::string::npos;
    };
    if (comma == std::string::npos || !integer(xs) || !integer(ys)) {
        why = "bad call " + text + " (tap:X,Y takes two integers and a comma, no spaces)";
        return std::nullopt;
    }
    // Both texts are known to be integers by now, so the only way left to fail is the range. If
    // both are out of range, the message names the first.
    const auto x = parse_int32(xs);
    const auto y = parse_int32(ys);
    if (!x || !y) {
        why = "bad call " + text + ": " + (x ? ys : xs) + " is out of range (a 32-bit integer)";
        return std::nullopt;
    }
    return call{call::tap, *x, *y};
}

void run_call(host::plugin_session& session, const call& c) {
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

} // namespace

const command run_line{"run", "plghost", run_options};

int refuse(const std::string& message) {
    os::write_own(stderr, "plghost: " + host::printable_bytes(message) + "\n");
    return exit_error;
}

int own_output_failed(int fd, int error) {
    // Windows has no SIGPIPE: quietly all the same, with the status.
    if (error == EPIPE) {
#ifdef SIGPIPE
        os::end_later_with(SIGPIPE);
#endif
        return exit_error;
    }
    std::FILE* other = fd == 1 ? stderr : stdout;
    std::fprintf(other, "plghost: cannot write to its %s%s%s\n", fd == 1 ? "standard output" : "standard error",
                 error > 0 ? ": " : "", error > 0 ? std::strerror(error) : "");
    std::fflush(other);
    return exit_error;
}

int checked_own_output(int status) {
    os::own_output_failure f = os::own_output_failed();
    if (f.error == 0) {
        // The stream's error flag alone, its errno gone: no reason to give.
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            f = {1, errno != 0 ? errno : -1};
        else if (std::ferror(stderr))
            f = {2, -1};
    }
    return f.error == 0 ? status : own_output_failed(f.fd, f.error);
}

int load_plugin(host::plugin_session& session, const std::string& path, const std::string& shown) {
    const host::load_result r = session.load(path);
    switch (r.status) {
    case host::load_status::loaded:
        return exit_ok;
    case host::load_status::refused:
        return exit_refused;
    case host::load_status::cannot_load:
        break;
    }
    return refuse(shown + ": " + r.error);
}

namespace {

// What the command line asks for, checked as a command line.
struct run_request {
    std::string plugin, canvas_file, out_file, settings_file, host_key;
    bool settings_given = false, fail_attach = false;
    std::optional<std::uint32_t> random_count;
    std::optional<std::uint64_t> seed;
    std::optional<std::int32_t> canvas_bytes;
    std::vector<call> calls;
};

// The options' values into r; an exit status when one is bad.
std::optional<int> read_options(const arguments& a, run_request& r) {
    if (const std::string* v = a.value("--random")) {
        r.random_count = parse_random_count(*v);
        if (!r.random_count)
            return fail(run_line, "--random takes a number of calls from 1 to " +
                                      std::to_string(host::max_random_calls));
    }
    if (const std::string* v = a.value("--seed")) {
        r.seed = parse_seed(*v);
        if (!r.seed) return fail(run_line, "--seed takes an integer from 0 to 18446744073709551615");
    }
    if (const std::string* v = a.value("--canvas-bytes")) {
        r.canvas_bytes = parse_int32(*v);
        if (!r.canvas_bytes) return fail(run_line, "--canvas-bytes takes a 32-bit integer");
    }
    auto value_or = [&a](const char* name, std::string otherwise) {
        const std::string* v = a.value(name);
        return v != nullptr ? *v : otherwise;
    };
    r.canvas_file = value_or("--canvas", "");
    r.out_file = value_or("--out", "");
    r.settings_file = value_or("--settings", host::default_settings_path());
    r.host_key = value_or("--host-key", host::default_host_key);
    r.settings_given = a.has("--settings");
    r.fail_attach = a.has("--fail-attach");
    return std::nullopt;
}

// The plug-in and its calls into r; an exit status when they are bad.
std::optional<int> read_operands(const arguments& a, run_request& r) {
    const std::vector<std::string>& rest = a.operands;
    if (rest.empty()) return fail(run_line, "run needs a plug-in");
    r.plugin = rest[0];
    if (r.seed && !r.random_count) return fail(run_line, "--seed goes with --random N");
    if (r.random_count && rest.size() > 1)
        return fail(run_line, "--random makes the calls itself: no CALL after the plug-in (" + rest[1] +
                         ")");
    for (std::size_t i = 1; i < rest.size(); ++i) {
        std::string why;
        const auto c = parse_call(rest[i], why);
        if (!c) return fail(run_line, why);
        r.calls.push_back(*c);
    }
    return std::nullopt;
}

// What the calls are made with: every file by its absolute path (the plug-in
// may change the working folder before anything is written), the store's
// host key and the canvas.
struct run_inputs {
    std::string plugin, out, settings, host_key;
    std::vector<std::uint8_t> canvas;
};

// A plug-in that nothing may read, or that another plghost runs; an exit
// status then.
std::optional<int> plugin_refusal(const std::string& plugin) {
    // Nothing reads the plug-in before it is known to be a regular file: a
    // FIFO would hold plghost for good.
    if (const std::string why = os::plugin_file_refusal(plugin); !why.empty())
        return refuse(plugin + ": " + why);
    // A plug-in built for another system or processor: which plghost runs it,
    // rather than the loader's own words.
    host::binary_format format;
    std::string ignored;
    if (host::read_binary_format_of(plugin, format, ignored))
        if (const std::string note = host::foreign_plugin(format); !note.empty())
            return refuse(plugin + ": " + note);
    return std::nullopt;
}

// The request's files into in, each refused before anything runs when it
// cannot be read or written; an exit status then.
std::optional<int> resolve_inputs(const run_request& r, run_inputs& in) {
    if (!r.out_file.empty() && host::image_type(r.out_file).empty())
        return refuse(r.out_file + ": unknown image type (use .bmp or .png)");
    in.plugin = os::absolute_path(r.plugin);
    in.settings = os::absolute_path(r.settings_file);
    in.host_key = r.host_key;
    in.out = r.out_file.empty() ? r.out_file : os::absolute_path(r.out_file);
    if (!in.out.empty())
        if (const std::string why = os::output_refusal(in.out); !why.empty())
            return refuse(r.out_file + ": " + why);
    if (r.canvas_bytes && *r.canvas_bytes > PLG_CANVAS_BYTES)
        return refuse("--canvas-bytes " + std::to_string(*r.canvas_bytes) +
                    " is more than the canvas holds (" + std::to_string(PLG_CANVAS_BYTES) +
                    " bytes)");
    if (const auto status = plugin_refusal(r.plugin)) return status;
    in.canvas = host::sample_canvas();
    if (!r.canvas_file.empty()) {
        std::string error;
        if (!host::read_canvas_image(r.canvas_file, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, in.canvas,
                                     error))
            return refuse(r.canvas_file + ": " + error);
    }
    return std::nullopt;
}

// A random run starts from an empty store of its own, so that its trace
// depends on the seed alone; it is removed after. An exit status when it
// cannot be made.
std::optional<int> use_random_store(const run_request& r, run_inputs& in,
                                    std::optional<host::temporary_settings>& store) {
    if (!r.random_count || r.settings_given) return std::nullopt;
    // Made once for the calls' process too: where plghost.exe starts itself
    // again for them (run_apart), that one takes this one's store rather
    // than making one that nothing would remove.
    const os::apart_value given = os::made_once("PLGHOST_RANDOM_STORE", [&store] {
        store.emplace("random");
        return store->folder();
    });
    if (!given.made) store.emplace(host::temporary_settings::handed_over{given.value});
    if (!store->made()) return refuse("cannot make a temporary folder for the run's settings");
    in.settings = store->file();
    in.host_key = store->host_key();
    return std::nullopt;
}

// The session's part of the calls: the load, the calls, the unload, and the
// canvas as the plug-in left it.
int call_plugin(const run_request& r, run_inputs& in, os::plugin_output& printed) {
    host::plugin_session session(stdout);
    session.mark_plugin_output(printed);
    session.set_canvas(in.canvas);
    if (r.canvas_bytes) session.set_canvas_bytes(*r.canvas_bytes);
    if (r.random_count) session.trace(host::random_run_header(*r.random_count, r.seed.value_or(1)));
    if (r.fail_attach) cl_ext_fail_next_init(1);
    const int status = load_plugin(session, in.plugin, r.plugin);
    cl_ext_fail_next_init(0);
    if (status != exit_ok) return status;
    try {
        if (r.random_count) host::run_random_calls(session, *r.random_count, r.seed.value_or(1));
        for (const call& c : r.calls) run_call(session, c);
    } catch (const host::plugin_threw& e) {
        session.plugin_code_left();
        // The call never returned: the rest is not run, nothing written.
        os::write_own(stderr,
                      "plghost: " + host::printable_bytes(r.plugin) + ": " + e.what() + "\n");
        return exit_plugin_ended;
    }
    session.unload();
    in.canvas = session.canvas();
    return exit_ok;
}

// What the calls' process runs: the store installed, the calls, the canvas
// written.
int make_calls(const run_request& r, run_inputs& in, os::plugin_output& printed) {
    std::string error;
    if (!host::install_settings(in.settings, in.host_key, error))
        return refuse("settings: " + error);
    if (const int status = call_plugin(r, in, printed); status != exit_ok) return status;
    cl_app_uninstall();
    if (!in.out.empty() &&
        !host::write_canvas_image(in.out, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, in.canvas, error))
        return refuse(r.out_file + ": " + error);
    return exit_ok;
}

// The plug-in's calls in a process apart, whose end tells whether plghost
// or the plug-in ended it.
os::apart_end make_calls_apart(const run_request& r, run_inputs& in, os::plugin_output& printed) {
    return os::run_apart([&] { return make_calls(r, in, printed); });
}

// How the calls' process ended, as plghost's exit status, with a line of
// what the plug-in did where the calls did not end it themselves.
int exit_status(const os::apart_end& end, const std::string& plugin, os::plugin_output& printed) {
    // Ended by a signal: the calls' process is gone and swept; the store
    // goes next, and then plghost with the signal (main).
    if (os::termination_signal() != 0) return exit_error;
    // plghost's own output failed in the calls' process: its own fault.
    if (end.own_output_error != 0) return own_output_failed(end.own_output_fd, end.own_output_error);
    const std::string shown = "plghost: " + host::printable_bytes(plugin) + ": ";
    if (end.leftovers > 0)
        os::write_own(stderr, shown + "the plug-in left " + std::to_string(end.leftovers) +
                                  (end.leftovers == 1 ? " process running; ended it" : " processes running; ended them") +
                                  (end.leftovers_remain ? os::sweep_gave_up : "") + "\n");
    if (!end.started) return refuse(end.how);
    if (end.own) {
        if (end.broke.empty()) return end.status;
        // Body returned: its own failure, if any, goes first.
        os::write_own(stderr, shown + "the plug-in " + end.broke + ": the trace is incomplete\n");
        return end.status != exit_ok ? end.status : exit_plugin_ended;
    }
    host::trace_printer(stdout).printed(printed.left(host::trace_printer::printed_kept));
    os::write_own(stderr, shown + (end.stopped ? "the plug-in stopped the process (" + end.how + "); ended it\n"
                                               : "the plug-in ended the process (" + end.how + ")\n"));
    return exit_plugin_ended;
}

} // namespace

// The command line, the files it names, the store, the calls, the exit.
int run_command(int argc, char** argv) {
    const arguments a = parse(run_line, argc, argv);
    if (const auto status = help_or_mistake(run_line, a)) return *status;
    run_request r;
    if (const auto status = read_options(a, r)) return *status;
    if (const auto status = read_operands(a, r)) return *status;
    run_inputs in;
    if (const auto status = resolve_inputs(r, in)) return *status;
    std::optional<host::temporary_settings> store;
    if (const auto status = use_random_store(r, in, store)) return *status;
    // What the plug-in prints is held in files here while its code runs, for
    // the trace to mark it as the plug-in's; what the calls' process left
    // there when the plug-in ended it is traced after.
    os::plugin_output printed;
    const os::apart_end end = make_calls_apart(r, in, printed);
    return exit_status(end, r.plugin, printed);
}

} // namespace cli
