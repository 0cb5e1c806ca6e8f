// Running one check in a child process, from either side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/verdict.h"

namespace validate {

inline constexpr int exit_usage = 2;

struct outcome {
    const check* c;
    result r;
    double seconds;
    std::string start_error; // why the child could not be started at all
};

// The parent: runs check c on plugin in a child with a time limit, and turns
// what became of the child into a verdict.
// With valgrind's path, the child runs under its memcheck, and what it finds
// in the plug-in's code fails the check (memcheck.h).
outcome run_check(const check& c, const std::string& plugin, std::uint64_t seed, double timeout,
                  const std::string& device = {}, const std::string& valgrind = {});

// The same check in this process: no time limit, a crash ends it, and no
// notes are written.
outcome run_check_here(const check& c, const std::string& plugin, std::uint64_t seed,
                       const std::string& device = {});

// The child: runs the check named name and ends the process with its verdict
// on the report channel; exit_usage when there is no such check.
int run_child_check(const std::string& name, const check_args& a);

// What a parent makes of a child's report and output, validate's checks and
// info's load alike.
// The verdict ("PASS message", unescaped) of a check whose report's last
// record is its end with the channel's token, as the child writes it after
// unloading the plug-in; nullopt for any other report.
std::optional<std::string> closing_verdict(const std::string& report, const std::string& token);
// The text of the report's last record of a kind ("fault "), or empty.
std::string last_record(const std::string& report, const std::string& kind);
// Where the child was: " in CALL (STEP)", from its last notes.
std::string where(const std::string& report);
// The slowest entry point by the child's notes of slow calls:
// "; plg_update_submenu took 101 ms a call (197 calls)", or empty.
std::string slow_calls_text(const std::string& report);
// The first line of a sanitizer's report, if the child's stderr holds one.
std::string sanitizer_summary(const std::string& err);
// The environment entries a child runs with (a sanitizer build's options).
std::vector<std::string> child_environment();

} // namespace validate
