// plghost validate: its command line, and the run of the checks it selects,
// each through the validator (validator/runner.h); the report's lines and its
// JSON are the validator's (validator/report.h), written here.
#include "cli/commands.h"

#include <cerrno>
#include <algorithm>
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

#include "host/binary_format.h"
#include "host/escape.h"
#include "validator/harness.h"
#include "validator/memcheck.h"
#include "os/files.h"
#include "os/os.h"
#include "validator/children.h"
#include "validator/foreign_target.h"
#include "validator/report.h"
#include "validator/report_channel.h"
#include "validator/runner.h"

namespace cli {
namespace {

constexpr int exit_failed = 1;

const cli::option validate_options[] = {
    {"--json", "FILE"},
    {"--seed", "N"},
    {"--only", "PATTERN", false, true},
    {"--skip", "PATTERN", false, true},
    {"--timeout", "S"},
    {"--device", "armv4"},
    {"--strict"},
    {"--quiet"},
    {"--in-process"},
    {"--memcheck"},
    {"--list"},
    // When plghost runs itself for a check: the check, and the channel of its report.
    {"--child", "NAME", false, false, true},
    {validate::report_option, "CHANNEL", false, false, true},
};

int bad_usage(const std::string& message) { return cli::fail(cli::validate_line, message); }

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
    if (*p == 0) return *s == 0;
    if (*p == '*') return glob(p + 1, s) || (*s != 0 && glob(p, s + 1));
    return *s != 0 && (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

bool matches(const std::string& patterns, const std::string& name) {
    std::stringstream list(patterns);
    std::string p;
    while (std::getline(list, p, ',')) {
        if (p.empty()) continue;
        if (p.find_first_of("*?") == std::string::npos ? name.find(p) != std::string::npos
                                                       : glob(p.c_str(), name.c_str()))
            return true;
    }
    return false;
}

// How much longer a check may take under an emulator by default.
constexpr double emulated_pace = 6;

struct options {
    std::string json_file, only, skip, child, device;
    std::optional<std::uint64_t> seed;
    double timeout = 10;
    bool timeout_given = false;
    bool list = false, strict = false, quiet = false, in_process = false;
    std::string valgrind; // with --memcheck
    std::vector<std::string> plugins;
};

// --memcheck: valgrind found, and a time limit for its pace (twenty times the
// default unless one is given); an exit status when it cannot run.
std::optional<int> memcheck_options(options& o, bool timeout_given) {
    if (o.in_process) return bad_usage("--memcheck runs the checks' children; not with --in-process");
#if defined(_WIN32)
    return bad_usage("--memcheck runs valgrind, on Linux: not in a Windows build");
#else
    if (!os::emulator_command().empty())
        return bad_usage("--memcheck runs a native plghost's checks; not under an emulator");
#endif
    o.valgrind = validate::find_valgrind();
    if (o.valgrind.empty()) {
        std::fprintf(stderr, "plghost validate: --memcheck needs valgrind, which is not on PATH "
                             "(Debian's package valgrind)\n");
        return exit_usage;
    }
    if (!timeout_given) o.timeout *= 20;
    return std::nullopt;
}

// The command line into o; an exit status when it is bad or asks for help.
std::optional<int> parse(int argc, char** argv, options& o) {
    const cli::arguments a = cli::parse(cli::validate_line, argc, argv);
    if (const auto status = cli::help_or_mistake(cli::validate_line, a)) return status;
    if (const std::string* v = a.value("--json")) o.json_file = *v;
    if (const std::string* v = a.value("--seed")) {
        o.seed = parse_u64(*v);
        if (!o.seed) return bad_usage("--seed takes a non-negative integer");
    }
    // Given again, the patterns add up.
    for (const std::string& p : a.values("--only")) o.only += (o.only.empty() ? "" : ",") + p;
    for (const std::string& p : a.values("--skip")) o.skip += (o.skip.empty() ? "" : ",") + p;
    if (const std::string* v = a.value("--timeout")) {
        char* end = nullptr;
        o.timeout = std::strtod(v->c_str(), &end);
        if (*end != 0 || !(o.timeout > 0 && o.timeout <= 3600))
            return bad_usage("--timeout takes seconds, up to 3600");
        o.timeout_given = true;
    }
#if !defined(_WIN32)
    // Under an emulator a check runs tens of times slower than natively, its
    // child watched for misaligned accesses besides: six times the default
    // limit unless one is given. (A Windows plghost runs under none of its
    // own.)
    if (!o.timeout_given && !os::emulator_command().empty()) o.timeout *= emulated_pace;
#endif
    if (const std::string* v = a.value("--device")) {
        o.device = *v;
        if (o.device != "armv4" && o.device != "armv5te")
            return bad_usage("--device takes armv4 or armv5te");
    }
    if (const std::string* v = a.value("--child")) o.child = *v;
    if (char* v = a.value_in_argv(validate::report_option)) validate::adopt_report_channel(v);
    o.list = a.has("--list");
    o.strict = a.has("--strict");
    o.quiet = a.has("--quiet");
    o.in_process = a.has("--in-process");
    if (a.has("--memcheck")) {
        if (const auto status = memcheck_options(o, a.value("--timeout") != nullptr)) return status;
    }
    o.plugins = a.operands;
    if (!o.child.empty() && o.plugins.size() != 1)
        return bad_usage("a check's child takes one plug-in");
    return std::nullopt;
}

// Why this plghost cannot load the file at all, or empty.
std::string foreign_note(const std::string& path, host::binary_format& format) {
    std::string ignored;
    if (!host::read_binary_format_of(path, format, ignored)) return "";
    return host::foreign_plugin(format);
}

// The checks that load a file this plghost cannot load: by the target's
// plghost under its emulator when its package is installed; otherwise not
// run, with one line of what to install.
void run_foreign(const std::string& note, const host::binary_format& format,
                 const std::vector<const validate::check*>& loading, const std::string& plugin,
                 std::uint64_t seed, const options& o, validate::plugin_report& report) {
    const validate::target_plghost target = validate::target_for(format);
    std::string reason = note;
    if (target.missing.empty() && !target.package.empty()) {
        validate::print_target_runs(target.runs);
        // The target's plghost runs under its emulator.
        const double timeout = o.timeout_given ? o.timeout : o.timeout * emulated_pace;
        validate::target_run run =
            validate::run_in_target(target, loading, plugin, seed, timeout, o.device);
        for (validate::outcome& out : run.results) {
            const bool passed = validate::verdict_passes(out.r.v, o.strict);
            if (!passed) ++report.failed;
            if (!passed || !o.quiet || out.r.v == validate::verdict::warn)
                validate::print_outcome(out);
            report.results.push_back(std::move(out));
        }
        if (run.error.empty()) return;
        reason = run.error;
    } else if (!target.missing.empty()) {
        reason += "; " + target.missing;
    }
    for (const validate::check* c : loading)
        if (std::none_of(report.results.begin(), report.results.end(),
                         [c](const validate::outcome& r) { return r.c == c; }))
            report.not_run.push_back(c);
    if (report.not_run.empty()) return;
    report.not_run_reason = reason;
    report.failed += int(report.not_run.size());
    validate::print_not_run(report);
}

// The checks --only and --skip leave.
std::vector<const validate::check*> selected_checks(const options& o) {
    std::vector<const validate::check*> selected;
    for (const validate::check& c : validate::checks())
        if ((o.only.empty() || matches(o.only, c.name)) &&
            (o.skip.empty() || !matches(o.skip, c.name)))
            selected.push_back(&c);
    return selected;
}

// Each plug-in by its absolute path; an exit status for one that is no file.
std::optional<int> absolute_plugins(const options& o, std::vector<std::string>& absolute) {
    for (const std::string& plugin : o.plugins) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(plugin, ec))
            return bad_usage("no such plug-in file: " + plugin);
        absolute.push_back(std::filesystem::absolute(plugin, ec).string());
    }
    return std::nullopt;
}

// The report's file, named absolutely before any plug-in runs (one in this
// process may change the working folder), and refused now rather than after
// every check; an exit status then.
std::optional<int> json_path_of(const options& o, std::string& json_path) {
    json_path = o.json_file.empty() ? o.json_file : os::absolute_path(o.json_file);
    if (!json_path.empty())
        if (const std::string why = os::output_refusal(json_path); !why.empty()) {
            std::fprintf(stderr, "plghost validate: cannot write %s: %s\n",
                         host::printable_bytes(o.json_file).c_str(), why.c_str());
            return exit_usage;
        }
    return std::nullopt;
}

// The checks of one plug-in, each noted in report and printed as it ends;
// exit_failed when they cannot start at all.
class plugin_run {
  public:
    plugin_run(const options& o, std::uint64_t seed, const std::string& absolute,
               validate::plugin_report& report)
        : o_(o), seed_(seed), absolute_(absolute), report_(report) {}

    std::optional<int> run(const std::vector<const validate::check*>& selected) {
        // A file this plghost cannot load gets the checks that read the
        // file here, and the others from the plghost that loads it.
        host::binary_format format;
        const std::string foreign = foreign_note(absolute_, format);
        std::vector<const validate::check*> loading;
        for (const validate::check* c : selected) {
            if (!foreign.empty() && unloadable_.empty() && !c->reads_file_only)
                loading.push_back(c);
            else if (!unloadable_.empty() && !c->reads_file_only)
                skip_unloadable(c);
            else if (const auto status = run_one(c))
                return status;
        }
        if (!loading.empty()) run_foreign(foreign, format, loading, absolute_, seed_, o_, report_);
        return std::nullopt;
    }

  private:
    // Once the entry points do not resolve, the checks that load the
    // plug-in would each fail for that one reason.
    void skip_unloadable(const validate::check* c) {
        validate::outcome skipped{c, validate::skip("not run: " + unloadable_), 0.0, {}};
        if (!o_.quiet) validate::print_skipped(skipped);
        report_.results.push_back(std::move(skipped));
    }

    std::optional<int> run_one(const validate::check* c) {
        validate::outcome out =
            o_.in_process
                ? validate::run_check_here(*c, absolute_, seed_, o_.device)
                : validate::run_check(*c, absolute_, seed_, o_.timeout, o_.device, o_.valgrind);
        // What keeps one check from starting keeps them all: one line, not
        // a failure for each.
        if (!out.start_error.empty()) {
            std::fprintf(stderr, "plghost validate: cannot start the checks: %s\n",
                         host::printable_bytes(out.start_error).c_str());
            return exit_failed;
        }
        const bool passed = validate::verdict_passes(out.r.v, o_.strict);
        if (!passed) ++report_.failed;
        if (c->gates_loading && !passed) unloadable_ = "exports failed (" + out.r.message + ")";
        // --quiet leaves out what passed, but a WARN is worth a look.
        if (!passed || !o_.quiet || out.r.v == validate::verdict::warn)
            validate::print_outcome(out);
        report_.results.push_back(std::move(out));
        return std::nullopt;
    }

    const options& o_;
    const std::uint64_t seed_;
    const std::string& absolute_;
    validate::plugin_report& report_;
    std::string unloadable_;
};

// Every plug-in's checks, a block each, into reports; an exit status when
// they cannot start.
std::optional<int> validate_plugins(const options& o, const std::vector<std::string>& absolute,
                                    const std::vector<const validate::check*>& selected,
                                    std::uint64_t seed,
                                    std::vector<validate::plugin_report>& reports) {
    for (std::size_t k = 0; k < o.plugins.size(); ++k) {
        validate::print_plugin_header(o.plugins[k], k, seed, o.in_process);
        validate::plugin_report report{o.plugins[k], {}, 0, {}, {}};
        if (const auto status = plugin_run(o, seed, absolute[k], report).run(selected))
            return status;
        validate::print_plugin_verdict(report);
        reports.push_back(std::move(report));
    }
    return std::nullopt;
}

// The JSON report, through a temporary file and a rename: a failed write
// leaves the earlier report whole. An exit status when it fails.
std::optional<int> write_json(const options& o, const std::string& json_path,
                              const std::vector<validate::plugin_report>& reports,
                              std::uint64_t seed) {
    const std::string text = validate::json_report(reports, seed, o.strict);
    std::string error;
    if (os::replace_file(json_path, text, error) == os::replace_outcome::replaced) return std::nullopt;
    std::fprintf(stderr, "plghost validate: cannot write %s: %s\n",
                 host::printable_bytes(o.json_file).c_str(), host::printable_bytes(error).c_str());
    // The tool's own failure, not the plug-in's: the status of a bad
    // command line, not of a failed check.
    return exit_usage;
}

} // namespace
} // namespace cli

const cli::command cli::validate_line{"validate", "plghost validate", cli::validate_options, true};

// The command line, the checks it selects, the plug-ins' paths and the
// report's, a check's child or each plug-in's checks, the report, the exit.
int cli::validate_command(int argc, char** argv) {
    options o;
    if (const auto status = parse(argc, argv, o)) return *status;
    const std::vector<const validate::check*> selected = selected_checks(o);
    if (selected.empty())
        return bad_usage("no check is left by --only " + o.only + " --skip " + o.skip);
    if (o.list) {
        validate::print_check_list(selected);
        return exit_ok;
    }
    if (o.plugins.empty()) return bad_usage("validate needs a plug-in");
    std::vector<std::string> absolute;
    if (const auto status = absolute_plugins(o, absolute)) return *status;
    if (!o.child.empty())
        return validate::run_child_check(o.child, {absolute[0], o.seed.value_or(0), o.device});
    std::string json_path;
    if (const auto status = json_path_of(o, json_path)) return *status;
    // Set for another build (an ARM one's tests), it says nothing of this one.
    if (const std::string stray = os::ignored_emulator(); !stray.empty())
        std::fprintf(stderr,
                     "plghost validate: PLG_EMULATOR (%s) ignored: this plghost runs "
                     "its checks natively\n",
                     host::printable_bytes(stray).c_str());
    const std::uint64_t seed = o.seed ? *o.seed : std::random_device{}() % 1000000;
    std::vector<validate::plugin_report> reports;
    if (const auto status = validate_plugins(o, absolute, selected, seed, reports)) return *status;
    const int failed = validate::print_plugins_verdict(reports);
    if (!o.json_file.empty())
        if (const auto status = write_json(o, json_path, reports, seed)) return *status;
    return failed == 0 ? exit_ok : exit_failed;
}
