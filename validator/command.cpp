/*
 * Parses the arguments of the validate command, picks the checks to run and reports their
 * verdicts. validate_command settles the options first, then takes one of three paths: list the
 * checks, hand over to run_child_check when --child is given, or pass the selected checks one
 * after another to run_check. Each outcome is printed as it arrives and also kept, so that
 * write_json can write the whole set at the end. One seed serves the whole run.
 */
#include "command.h"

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

#include "harness.h"
#include "os.h"
#include "runner.h"

const char validate_synopsis[] =
    "plghost validate [--json FILE] [--seed N] [--only PATTERN] [--timeout S]\n"
    "                 [--list] PLUGIN\n";
// The option names and the 10 s default are repeated by hand from validate_command, so change both
// together. --child is accepted there but not listed here.
const char validate_details[] =
    "validate check that PLUGIN keeps to the host interface: each check in a child\n"
    "         process of its own, one line per check, then SUCCESS or FAILURE (see\n"
    "         docs/validate.md; exit status 0 when nothing failed, 1 otherwise).\n"
    "  --json FILE          write the results as JSON too\n"
    "  --seed N             replay the randomised checks with seed N\n"
    "  --only PATTERN       run the checks whose names match (comma-separated, * ?)\n"
    "  --timeout S          time limit of each check (default 10 s)\n"
    "  --list               name the checks\n";

namespace validate {
namespace {

constexpr int exit_ok = 0, exit_failed = 1;

int bad_usage(const std::string& message) {
    std::fprintf(stderr, "plghost validate: %s\ntry 'plghost --help'\n", message.c_str());
    return exit_usage;
}

// Decimal only, and the whole text must be a number: "12x" leaves end at 'x' and gives nullopt. A
// leading '-' is refused first because strtoull would wrap "-1" to the largest value instead of
// failing.
std::optional<std::uint64_t> parse_u64(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    // strtoull reports overflow through errno and leaves it alone on success, so a stale value
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return std::uint64_t(v);
}

// '*' and '?' wildcards; a pattern without them matches as a substring.
bool glob(const char* p, const char* s) {
    if (*p == 0) return *s == 0;
    // A '*' either matches nothing or takes one character and stays in force. For "a*c" on "abc",
    // "c" fails against "bc", then '*' takes the 'b' and "c" matches "c".
    if (*p == '*') return glob(p + 1, s) || (*s != 0 && glob(p, s + 1));
    return *s != 0 && (*p == '?' || *p == *s) && glob(p + 1, s + 1);
}

bool matches(const std::string& patterns, const std::string& name) {
    std::stringstream list(patterns);
    std::string p;
    while (std::getline(list, p, ',')) {
        // Empty items, as in "a,,b", are skipped; as a substring, an empty pattern would match
        // every name.
        if (p.empty()) continue;
        if (p.find_first_of("*?") == std::string::npos ? name.find(p) != std::string::npos
                                                       : glob(p.c_str(), name.c_str()))
            return true;
    }
    return false;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters; they
    // pass through unchanged.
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
    std::ofstream out(file);
    out << "{\n  \"plugin\": " << json_string(plugin) << ",\n  \"seed\": " << seed
        << ",\n  \"checks\": [\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const outcome& o = results[i];
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3f", o.seconds);
        // The seed is null for a check that is not randomised, and the comma is left out after the
        // last entry, as JSON requires.
        out << "    {\"name\": " << json_string(o.c->name) << ", \"verdict\": \""
            << verdict_name(o.r.v) << "\", \"message\": " << json_string(o.r.message)
            << ", \"seed\": " << (o.c->randomised ? std::to_string(seed) : "null")
            << ", \"duration\": " << duration << "}" << (i + 1 < results.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"failed\": " << failed << ",\n  \"total\": " << results.size()
        << ",\n  \"success\": " << (failed == 0 ? "true" : "false") << "\n}\n";
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers them all.
    return bool(out.flush());
}

} // namespace
} // namespace validate

int validate_command(int argc, char** argv) {
    using namespace validate;
    std::string json_file, only, child, plugin;
    std::optional<std::uint64_t> seed;
    double timeout = 10;
    bool list = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "--json" || arg == "--seed" || arg == "--only" ||
                                 arg == "--timeout" || arg == "--child";
        // Checked once here, so that each argv[++i] below stays within argc.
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
            // Written as a negated range so that NaN, which strtod accepts, is refused too; an
            // empty value parses as 0 and fails the same test.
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

    std::vector<const check*> selected;
    // Pointers into the checks() table are kept, so its elements must stay in place until the run
    // ends.
    for (const check& c : checks())
        if (only.empty() || matches(only, c.name)) selected.push_back(&c);
    if (selected.empty()) return bad_usage("no check matches " + only);
    // Comes before the plug-in is required, so --list works without one and still honours --only.
    if (list) {
        for (const check* c : selected) std::printf("%-17s %s\n", c->name, c->summary.c_str());
        return exit_ok;
    }
    if (plugin.empty()) return bad_usage("validate needs a plug-in");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(plugin, ec))
        return bad_usage("no such plug-in file: " + plugin);
    const std::string absolute = std::filesystem::absolute(plugin, ec).string();
    // Leaves before a seed is drawn or the header printed; without --seed the check gets 0.
    if (!child.empty()) return run_child_check(child, {absolute, seed.value_or(0)});

    // Drawn from 0 to 999999 and printed below, so that a run can be repeated with --seed.
    if (!seed) seed = std::random_device{}() % 1000000;
    std::printf("plghost validate %s (seed %llu)\n", plugin.c_str(),
                static_cast<unsigned long long>(*seed));
    std::fflush(stdout);
    std::vector<outcome> results;
    int failed = 0;
    for (const check* c : selected) {
        outcome o = run_check(*c, absolute, *seed, timeout);
        // Any verdict other than pass or warn counts as failed, including one added later.
        if (o.r.v != verdict::pass && o.r.v != verdict::warn) ++failed;
        std::printf("%-7s  %-16s  %s\n", verdict_name(o.r.v), c->name, o.r.message.c_str());
        std::fflush(stdout);
        results.push_back(std::move(o));
    }
    if (failed == 0)
        std::printf("SUCCESS\n");
    else
        std::printf("FAILURE: %d of %zu checks\n", failed, results.size());
    // An unwritable JSON file makes the exit status 1 even when no check failed.
    if (!json_file.empty() && !write_json(json_file, plugin, *seed, results, failed)) {
        std::fprintf(stderr, "plghost validate: cannot write %s\n", json_file.c_str());
        return exit_failed;
    }
    return failed == 0 ? exit_ok : exit_failed;
}
