/*
 * Runs the selected checks on one plug-in, giving each a child process of this same executable,
 * and turns what the child leaves behind into a verdict. validate_command parses the options and
 * is both sides: with --child it runs one named check through run_child_check, otherwise it is the
 * parent and calls run_check for the selected checks in turn. The child answers in prefixed lines
 * on a report stream, and the parent reads its verdict and the place of a crash back from them, so
 * both sides must keep the same prefix and words. A crash or hang therefore costs one check and
 * the run goes on, while a child that cannot be started ends it.
 */
#include "validate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "os.h"
#include "validate_host.h"

// --child is left out here: it is for run_check, which starts this program again with it.
const char validate_usage[] =
    "       plghost validate [--json FILE] [--seed N] [--only PATTERN] [--timeout S]\n"
    "                        [--list] PLUGIN\n";

namespace validate {
namespace {

// 1 also stands for a child that could not be started and a JSON file that could not be written; 2
// is for a bad command line.
constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2;

// Returns the exit status, so that a caller can leave with one return statement.
int bad_usage(const std::string& message) {
    std::fprintf(stderr, "plghost validate: %s\nusage:\n%s", message.c_str(), validate_usage);
    return exit_usage;
}

// strtoull takes "-1" and wraps it to 18446744073709551615, so a leading minus is refused first.
// It reports overflow through errno alone, which has to be cleared beforehand. "12x" is refused
// because end stops at the x.
std::optional<std::uint64_t> parse_u64(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return std::uint64_t(v);
}

// '*' and '?' wildcards; a pattern without them matches as a substring.
bool glob(const char* p, const char* s) {
    // The pattern must use up the whole name. A '*' first tries to stand for nothing, then
    // swallows one character and stays in place: for "c*s" and "cycles" it takes "ycle" and leaves
    // the s to match the s.
    if (*p == 0) return *s == 0;
    if (*p == '*') return glob(p + 1, s) || (*s != 0 && glob(p, s + 1));
    return *s != 0 && (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

// The patterns are a comma-separated list of which one match is enough. An empty item is skipped,
// since as a substring it would match every name.
bool matches(const std::string& patterns, const std::string& name) {
    std::stringstream list(patterns);
    std::string p;
    while (std::getline(list, p, ',')) {
        if (p.empty()) continue;
        // Without wildcards "ti" finds registration, hostile-stores and timing; "ti*" has to match
        // from the start and finds timing alone.
        if (p.find_first_of("*?") == std::string::npos ? name.find(p) != std::string::npos
                                                       : glob(p.c_str(), name.c_str()))
            return true;
    }
    return false;
}

// --- the child ---------------------------------------------------------------

int run_child_check(const std::string& name, const check_args& a) {
    for (const check& c : checks()) {
        if (name != c.name) continue;
        std::FILE* report = report_stream();
        // That it began: an exit status 127 before this line is the spawn's.
        std::fprintf(report, "%sbegun\n", report_prefix);
        // Flushed before plug-in code runs, as a crash would lose what is still in the stdio
        // buffer.
        std::fflush(report);
        prepare_child();
        // The check's local objects, its host among them, are destroyed before run returns, so a
        // crash in their clean-up still comes before the result line and counts as a crash.
        const result r = c.run(a);
        // On a line of its own whatever was written before.
        std::fprintf(report, "\n%sresult %s %s\n", report_prefix, verdict_name(r.v),
                     r.message.c_str());
        // _Exit flushes no stdio buffer. Without this the parent would find no result line and
        // report "exit status 0 without a verdict" as a crash.
        std::fflush(report);
        // What a plug-in leaves behind at exit is no part of the verdict; the
        // leak check of a sanitizer build would only repeat the cycles check.
        std::_Exit(0);
    }
    // The name must be exact here, with no patterns. run_check passes names from checks(), so this
    // is met when --child is given by hand.
    std::fprintf(stderr, "plghost validate: no check %s\n", name.c_str());
    return exit_usage;
}

// --- the parent --------------------------------------------------------------

struct outcome {
    // Points into the static table of checks(), which outlives the results.
    const check* c;
    result r;
    double seconds;
    std::string start_error; // why the child could not be started at all
};

// The last match wins, and a prefix counts only at the start of a line, which is why the child
// writes a newline before its result. Empty when there is no such line.
std::string last_line_with(const std::string& text, const std::string& prefix) {
    std::string found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found = line.substr(prefix.size());
    return found;
}

// Where the child was: " in CALL (STEP)", from its last notes.
std::string where(const std::string& out) {
    const std::string step_prefix = std::string(report_prefix) + "step ";
    const std::string call_prefix = std::string(report_prefix) + "call ";
    std::string step, call;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(step_prefix, 0) == 0) {
            step = line.substr(step_prefix.size());
            // A call noted earlier belongs to the step before; kept, it would be blamed for a
            // crash in the new step before its first call.
            call.clear();
        } else if (line.rfind(call_prefix, 0) == 0) {
            call = line.substr(call_prefix.size());
        }
    }
    // Begins with a space, to be appended to a message as it is. A step "second load" followed by
    // a call "plg_init" gives " in plg_init (second load)"; with no notes the result is empty.
    if (!call.empty()) return " in " + call + (step.empty() ? "" : " (" + step + ")");
    return step.empty() ? "" : " during " + step;
}

// The first line of a sanitizer's report, if the child's stderr holds one.
std::string sanitizer_summary(const std::string& err) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        for (const char* key :
             {"ERROR: AddressSanitizer: ", "ERROR: LeakSanitizer: ", "runtime error: "}) {
            const auto at = line.find(key);
            if (at == std::string::npos) continue;
            std::string s = line.substr(at + std::strlen(key));
            // The address differs from run to run: "heap-buffer-overflow on address 0x..." is cut
            // to "heap-buffer-overflow".
            if (const auto cut = s.find(" on address"); cut != std::string::npos) s.resize(cut);
            if (s.size() > 100) s.resize(100);
            return s;
        }
    }
    return {};
}

std::vector<std::string> child_environment() {
    // A sanitizer build must die of the signal, not report it and exit, so
    // that the verdict names it; its own findings abort.
    auto add = [](const char* name, const char* options) {
        // Options the user has set are kept and go first; the sanitizers let a later option
        // override an earlier one, so those needed here win.
        const char* old = std::getenv(name);
        return std::string(name) + "=" +
               (old != nullptr && *old != 0 ? std::string(old) + ":" : "") + options;
    };
    return {add("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                "abort_on_error=1:detect_leaks=0"),
            add("UBSAN_OPTIONS", "abort_on_error=1:print_stacktrace=1")};
}

// Decides in this order: not started, timed out, a result line with exit status 0, and whatever is
// left is a crash. The seed goes to the child as text, so a check sees the same number the user is
// shown.
outcome run_check(const check& c, const std::string& plugin, std::uint64_t seed, double timeout) {
    const std::vector<std::string> args{"validate",           "--child", c.name, "--seed",
                                        std::to_string(seed), plugin};
    const os::child_outcome o =
        os::run_child(os::self_executable(), args, child_environment(), timeout);
    // Done however the child ended, as one that crashed or was killed could not tidy up by itself.
    clean_up_after_child();
    outcome out{&c, {}, o.seconds, {}};
    const std::string during = where(o.report);
    const std::string reported = last_line_with(o.report, std::string(report_prefix) + "result ");
    // Where the spawn cannot report a failed exec (qemu-user runs the
    // child of posix_spawn as a fork), the child ends with status 127 first.
    const bool begun = o.report.find(std::string(report_prefix) + "begun\n") != std::string::npos;
    // The begun line separates the two meanings of 127: a plug-in that ends the process with that
    // status in mid-check has already begun, and falls through to the crash verdict.
    if (o.how == os::child_outcome::end::exited && o.code == 127 && !begun) {
        out.start_error = os::self_executable() + " ended with exit status 127 before it began";
        if (os::emulator_command().empty())
            out.start_error += " (a program for another processor? PLG_EMULATOR must name the "
                               "emulator that runs it)";
    }
    // This error replaces a guess made above. validate_command stops the run when start_error is
    // set.
    if (o.how == os::child_outcome::end::not_started) out.start_error = o.error;
    if (!out.start_error.empty()) {
        out.r = fail("cannot start the check: " + out.start_error);
    } else if (o.how == os::child_outcome::end::timed_out) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeout);
        out.r = {verdict::timeout, std::string("no verdict within ") + limit + " s" + during};
    } else if (!reported.empty() && o.how == os::child_outcome::end::exited && o.code == 0) {
        // "PASS some text" is split at its first space; without one the message is empty. A word
        // other than PASS or WARN counts as a failure.
        const auto space = reported.find(' ');
        const std::string v = reported.substr(0, space);
        out.r.message = space == std::string::npos ? "" : reported.substr(space + 1);
        out.r.v = v == "PASS" ? verdict::pass : v == "WARN" ? verdict::warn : verdict::fail;
    } else {
        // Also reached by an orderly exit, such as a plug-in calling exit(0), because no verdict
        // came with it.
        const std::string how =
            o.how == os::child_outcome::end::signalled
                ? os::signal_name(o.code)
                : "exit status " + std::to_string(o.code) + " without a verdict";
        const std::string why = sanitizer_summary(o.err);
        out.r = {verdict::crash, how + during + (why.empty() ? "" : " (" + why + ")")};
    }
    // Added to crashes and timeouts too, so that the run can be repeated with --seed.
    if (c.randomised) out.r.message += " (seed " + std::to_string(seed) + ")";
    return out;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool write_json(const std::string& file, const std::string& plugin, std::uint64_t seed,
                const std::vector<outcome>& results, int failed) {
    // An open that fails makes the writes below do nothing, and the stream stays failed, so the
    // one test after the flush covers opening, writing and flushing.
    std::ofstream out(file);
    out << "{\n  \"plugin\": " << json_string(plugin) << ",\n  \"seed\": " << seed
        << ",\n  \"checks\": [\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const outcome& o = results[i];
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3f", o.seconds);
        // The seed is null for a check that does not use it, and the comma is left out after the
        // last entry, as JSON requires.
        out << "    {\"name\": " << json_string(o.c->name) << ", \"verdict\": \""
            << verdict_name(o.r.v) << "\", \"message\": " << json_string(o.r.message)
            << ", \"seed\": " << (o.c->randomised ? std::to_string(seed) : "null")
            << ", \"duration\": " << duration << "}" << (i + 1 < results.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"failed\": " << failed << ",\n  \"total\": " << results.size()
        << ",\n  \"success\": " << (failed == 0 ? "true" : "false") << "\n}\n";
    return bool(out.flush());
}

} // namespace
} // namespace validate

// argv starts at the first argument after the command's name, hence i = 0.
int validate_command(int argc, char** argv) {
    using namespace validate;
    std::string json_file, only, child, plugin;
    // Optional, to tell a seed of 0 from none given.
    std::optional<std::uint64_t> seed;
    double timeout = 10;
    bool list = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "--json" || arg == "--seed" || arg == "--only" ||
                                 arg == "--timeout" || arg == "--child";
        if (takes_value && i + 1 >= argc) return bad_usage(arg + " needs a value");
        if (arg == "--json") {
            json_file = argv[++i];
        } else if (arg == "--seed") {
            seed = parse_u64(argv[++i]);
            if (!seed) return bad_usage("--seed takes a non-negative integer");
        } else if (arg == "--only") {
            only = argv[++i];
        } else if (arg == "--timeout") {
            char* end = nullptr;
            timeout = std::strtod(argv[++i], &end);
            // Written as a negated range so that "nan", which strtod accepts, is refused as well;
            // an empty text reads as 0 and is refused too.
            if (*end != 0 || !(timeout > 0 && timeout <= 3600))
                return bad_usage("--timeout takes seconds, up to 3600");
        } else if (arg == "--child") {
            child = argv[++i];
        } else if (arg == "--list") {
            list = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return bad_usage("unknown option " + arg);
        } else if (plugin.empty()) {
            plugin = arg;
        } else {
            return bad_usage("one plug-in at a time");
        }
    }

    // Keeps the order of checks(), not that of the patterns.
    std::vector<const check*> selected;
    for (const check& c : checks())
        if (only.empty() || matches(only, c.name)) selected.push_back(&c);
    if (selected.empty()) return bad_usage("no check matches " + only);
    // Comes before the plug-in is asked for: --list works without one, and honours --only.
    if (list) {
        for (const check* c : selected) std::printf("%-17s %s\n", c->name, c->summary.c_str());
        return exit_ok;
    }
    if (plugin.empty()) return bad_usage("validate needs a plug-in");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(plugin, ec))
        return bad_usage("no such plug-in file: " + plugin);
    // The child gets a full path, which does not depend on its working directory.
    const std::string absolute = std::filesystem::absolute(plugin, ec).string();
    if (!child.empty()) return run_child_check(child, {absolute, seed.value_or(0)});

    // Drawn only in the parent, which hands it to its children. Below 1000000 it is short enough
    // to type again.
    if (!seed) seed = std::random_device{}() % 1000000;
    std::printf("plghost validate %s (seed %llu)\n", plugin.c_str(),
                static_cast<unsigned long long>(*seed));
    // Shows the line before a child is waited for, also when stdout is a pipe and fully buffered.
    std::fflush(stdout);
    std::vector<outcome> results;
    int failed = 0;
    for (const check* c : selected) {
        outcome o = run_check(*c, absolute, *seed, timeout);
        // What keeps one check from starting keeps them all: one line, not
        // a failure for each.
        if (!o.start_error.empty()) {
            std::fprintf(stderr, "plghost validate: cannot start the checks: %s\n",
                         o.start_error.c_str());
            return exit_failed;
        }
        // Failures, crashes and timeouts count; a warning leaves the run successful.
        if (o.r.v != verdict::pass && o.r.v != verdict::warn) ++failed;
        std::printf("%-7s  %-16s  %s\n", verdict_name(o.r.v), c->name, o.r.message.c_str());
        std::fflush(stdout);
        results.push_back(std::move(o));
    }
    if (failed == 0)
        std::printf("SUCCESS\n");
    else
        std::printf("FAILURE: %d of %zu checks\n", failed, results.size());
    // Written after the summary, so a run can print SUCCESS and still exit with 1 when the file
    // cannot be written.
    if (!json_file.empty() && !write_json(json_file, plugin, *seed, results, failed)) {
        std::fprintf(stderr, "plghost validate: cannot write %s\n", json_file.c_str());
        return exit_failed;
    }
    return failed == 0 ? exit_ok : exit_failed;
}
