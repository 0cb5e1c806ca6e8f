// The validator's two sides of a check: the parent starts a child of its own
// executable for each check and reads its verdict, or why it gave none, from
// the child's report channel and end; the child runs the one check.
#include "validator/runner.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin_library.h"
#include "os/os.h"
#include "validator/children.h"
#include "validator/device_watch.h"
#include "validator/harness.h"
#include "validator/memcheck.h"
#include "validator/report_channel.h"
#include "validator/settings_stores.h"

namespace validate {

// --- the child ---------------------------------------------------------------

namespace {

// The check, with what the plug-in throws out of an entry point, or what
// breaks the harness, as its verdict.
result run_guarded(const check& c, const check_args& a) {
    try {
        const result r = c.run(a);
        if (!a.history->convention_broken.empty())
            return fail(a.history->convention_broken + "the host calls __cdecl");
        return r;
    } catch (const host::plugin_threw& e) {
        return {verdict::crash, e.what()};
    } catch (const harness_broken& e) {
        return fail(e.what());
    } catch (const std::bad_alloc&) {
        // plghost's own: what the plug-in allocates and fails to get stays
        // inside its own calls.
        return warn(std::string("plghost ran out of memory in the ") + c.name +
                    " check (plghost's own failure, no verdict on the plug-in)");
    }
}

// A folder of the validator's own for memcheck's reports of one check,
// removed with it; none without valgrind.
struct memcheck_folder {
    std::string dir;
    explicit memcheck_folder(const std::string& valgrind) {
        if (valgrind.empty()) return;
        dir = os::make_temp_dir("memcheck");
        if (dir.empty()) {
            std::fprintf(stderr, "plghost: cannot make a temporary folder: %s\n",
                         std::strerror(errno));
            std::exit(exit_usage);
        }
    }
    ~memcheck_folder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    memcheck_folder(const memcheck_folder&) = delete;
    memcheck_folder& operator=(const memcheck_folder&) = delete;
};

// Why valgrind could not run plghost at all, from its own lines on stderr
// ("==PID== Valgrind: debuginfo reader: ... Giving up."), or empty.
std::string valgrind_gave_up(const std::string& err) {
    if (err.find("Giving up") == std::string::npos) return {};
    // The line before the last says why ("debuginfo reader: Possibly
    // corrupted debuginfo file.").
    std::string why, last;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("Valgrind: ");
        if (at == std::string::npos) continue;
        why = last;
        last = line.substr(at + 10);
    }
    return "valgrind gave up" + (why.empty() ? "" : ": " + why);
}

// What memcheck found in the plug-in's code fails a check that passed; a
// crash or a hang keeps its verdict and gets the finding too.
void add_memcheck_findings(result& r, const std::string& dir, const std::string& plugin) {
    const std::vector<std::string> found = memcheck_findings(dir, plugin);
    if (found.empty()) return;
    if (r.v == verdict::pass || r.v == verdict::warn || r.v == verdict::skip) {
        r.v = verdict::fail;
        r.message = "memcheck: " + found[0];
    } else {
        r.message += "; memcheck: " + found[0];
    }
    if (found.size() > 1)
        r.message += " (and " + std::to_string(found.size() - 1) + " more finding" +
                     (found.size() > 2 ? "s" : "") + ")";
}

} // namespace

int run_child_check(const std::string& name, const check_args& a) {
    for (const check& c : checks()) {
        if (name != c.name) continue;
        std::FILE* report = report_stream();
        // That it began: an exit status 127 before this line is the spawn's.
        std::fprintf(report, "%sbegun\n", report_prefix);
        std::fflush(report);
        prepare_child();
        watch_faults(report);
        if (c.reads_file_only) limit_child_memory();
        result r = run_guarded(c, a);
        // The device's core faults on a misaligned access, which qemu lets pass.
        if (const std::string m = device_watch::misaligned_finding(); !m.empty())
            r = fail(m + (r.v == verdict::pass ? "" : std::string("; the check: ") +
                                                         verdict_name(r.v) + " " + r.message));
        // On a line of its own whatever was written before; escaped, so that
        // it stays one line whatever the plug-in's bytes in it. Then the
        // check's end, with the channel's token: written here, once every
        // harness of the check has unloaded the plug-in, it is what a
        // plug-in that writes a verdict of its own and ends the process
        // cannot give.
        const std::string line = std::string("\n") + report_prefix + "result " + verdict_name(r.v) +
                                 " " + report_escape(r.message) + "\n" + report_prefix + "end " +
                                 report_token() + "\n";
        std::fwrite(line.data(), 1, line.size(), report);
        std::fflush(report);
        // What a plug-in leaves behind at exit is no part of the verdict; the
        // leak check of a sanitizer build would only repeat the cycles check.
        std::_Exit(0);
    }
    std::fprintf(stderr, "plghost validate: no check %s\n", name.c_str());
    return exit_usage;
}

// --- the parent --------------------------------------------------------------

std::optional<std::string> closing_verdict(const std::string& report, const std::string& token) {
    // The result record, then the end: the two the child writes at once.
    std::optional<std::string> result, closed;
    const std::string prefix = report_prefix;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        const std::optional<std::string> before = result;
        closed.reset();
        result.reset();
        if (rest.rfind("result ", 0) == 0)
            result = report_unescape(rest.substr(7));
        else if (!token.empty() && rest == "end " + token)
            closed = before;
    }
    return closed;
}

std::string last_record(const std::string& report, const std::string& kind) {
    const std::string prefix = report_prefix + kind;
    std::string last;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) last = report_unescape(line.substr(prefix.size()));
    return last;
}

// Where the child was: " in CALL (STEP)", from its last notes.
std::string where(const std::string& out) {
    const std::string step_prefix = std::string(report_prefix) + "step ";
    const std::string call_prefix = std::string(report_prefix) + "call ";
    std::string step, call;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(step_prefix, 0) == 0) {
            step = report_unescape(line.substr(step_prefix.size()));
            call.clear();
        } else if (line.rfind(call_prefix, 0) == 0) {
            call = report_unescape(line.substr(call_prefix.size()));
        }
    }
    if (!call.empty()) return " in " + call + (step.empty() ? "" : " (" + step + ")");
    return step.empty() ? "" : " during " + step;
}

// The slowest entry point by the child's notes of slow calls, as
// "; plg_update_submenu took 101 ms a call (197 calls)", or empty.
std::string slow_calls_text(const std::string& out) {
    const std::string prefix = std::string(report_prefix) + "slow ";
    std::map<std::string, std::pair<long, double>> calls;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream fields(report_unescape(line.substr(prefix.size())));
        std::string name;
        long count = 0;
        double ms = 0;
        if (fields >> name >> count >> ms && count > 0) calls[name] = {count, ms};
    }
    const auto slowest = std::max_element(calls.begin(), calls.end(), [](const auto& a, const auto& b) {
        return a.second.second < b.second.second;
    });
    if (slowest == calls.end()) return {};
    const auto [count, ms] = slowest->second;
    char text[160];
    std::snprintf(text, sizeof text, "; %s took %.0f ms a call (%ld call%s)",
                  slowest->first.c_str(), ms / double(count), count, count == 1 ? "" : "s");
    return text;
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
        const char* old = std::getenv(name);
        return std::string(name) + "=" +
               (old != nullptr && *old != 0 ? std::string(old) + ":" : "") + options;
    };
    return {add("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                "abort_on_error=1:detect_leaks=0"),
            add("UBSAN_OPTIONS", "abort_on_error=1:print_stacktrace=1")};
}

outcome run_check(const check& c, const std::string& plugin, std::uint64_t seed, double timeout,
                  const std::string& device, const std::string& valgrind) {
    std::vector<std::string> args{"validate",           "--child", c.name, "--seed",
                                  std::to_string(seed), plugin};
    if (!device.empty()) args.insert(args.end() - 1, {"--device", device});
    std::string program = os::self_executable();
    const memcheck_folder memcheck(valgrind);
    if (!memcheck.dir.empty()) {
        std::vector<std::string> command = memcheck_command(valgrind, memcheck.dir);
        command.push_back(program);
        program = command.front();
        args.insert(args.begin(), command.begin() + 1, command.end());
    }
    // A spawn can fail for a moment and then work (Wine's CreateProcessW
    // under load answers ERROR_INTERNAL_ERROR now and then): a few tries
    // before the run stops for a child that cannot be started.
    child_outcome o;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 << attempt));
        std::vector<std::string> env = child_environment();
        std::string no_watch;
        for (std::string& e : device_watch::environment(c.models_cycles, no_watch))
            env.push_back(std::move(e));
        o = run_child(program, args, env, timeout);
        clean_up_after_child();
        if (o.how != child_outcome::end::not_started) break;
    }
    outcome out{&c, {}, o.seconds, {}};
    const std::string during = where(o.report);
    // The verdict counts only when the check's end follows it, with the
    // channel's token, as the last record.
    const auto reported = closing_verdict(o.report, o.token);
#if !defined(_WIN32)
    // Where the spawn cannot report a failed exec (qemu-user runs the
    // child of posix_spawn as a fork), the child ends with status 127 first.
    // CreateProcessW reports its own failures.
    const bool begun = o.report.find(std::string(report_prefix) + "begun\n") != std::string::npos;
    if (o.how == child_outcome::end::exited && o.code == 127 && !begun) {
        out.start_error = os::self_executable() + " ended with exit status 127 before it began";
        if (os::emulator_command().empty())
            out.start_error += " (a program for another processor? PLG_EMULATOR must name the "
                               "emulator that runs it)";
    }
#endif
    if (o.how == child_outcome::end::not_started) out.start_error = o.error;
    if (!memcheck.dir.empty() && out.start_error.empty())
        out.start_error = valgrind_gave_up(o.err);
    if (!out.start_error.empty()) {
        out.r = fail("cannot start the check: " + out.start_error);
    } else if (o.how == child_outcome::end::timed_out) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeout);
        const std::string slow = slow_calls_text(o.report);
        out.r = {verdict::timeout, std::string("no verdict within ") + limit + " s" + during +
                                       (slow.empty() ? "" : slow + ", the check's limit " +
                                                                limit + " s")};
    } else if (reported && o.how == child_outcome::end::exited && o.code == 0) {
        const auto space = reported->find(' ');
        out.r.message = space == std::string::npos ? "" : reported->substr(space + 1);
        out.r.v = verdict_from_name(reported->substr(0, space));
    } else {
        const std::string how =
            o.how == child_outcome::end::signalled
                ? signal_name(o.code)
                : "exit status " + std::to_string(o.code) + " before the check's end";
        const std::string why = sanitizer_summary(o.err);
        const std::string fault = last_record(o.report, "fault ");
        out.r = {verdict::crash, how + during + (fault.empty() ? "" : ": " + fault) +
                                     (why.empty() ? "" : " (" + why + ")")};
    }
    if (o.leftovers > 0 && o.how != child_outcome::end::timed_out) {
        // Nothing a check starts may outlive it.
        if (out.r.v == verdict::pass) out.r.v = verdict::warn;
        out.r.message += "; the plug-in left " + std::to_string(o.leftovers) +
                         (o.leftovers == 1 ? " process" : " processes") + " running; killed";
        if (o.leftovers_remain) out.r.message += os::sweep_gave_up;
    }
    if (!memcheck.dir.empty()) add_memcheck_findings(out.r, memcheck.dir, plugin);
    if (c.randomised) out.r.message += " (seed " + std::to_string(seed) + ")";
    return out;
}

outcome run_check_here(const check& c, const std::string& plugin, std::uint64_t seed,
                       const std::string& device) {
    const auto start = std::chrono::steady_clock::now();
    // The checks run here share this process, and with it what their plug-ins
    // did to it.
    static const auto this_process = std::make_shared<load_history>();
    check_args a{plugin, seed, device};
    a.history = this_process;
    // The validator's own output is no report channel.
    a.note = notes(false);
    outcome out{&c, run_guarded(c, a), 0, {}};
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (c.randomised) out.r.message += " (seed " + std::to_string(seed) + ")";
    return out;
}

} // namespace validate
