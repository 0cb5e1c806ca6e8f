// plghost validate's report: the lines it prints as each check ends and each
// plug-in's verdict, and the JSON report, built here as plghost info's are
// beside it; the command line only writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/runner.h"

namespace validate {

// One plug-in's checks as they ended.
struct plugin_report {
    std::string plugin;
    std::vector<outcome> results;
    int failed = 0;
    // The checks this plghost could not run on the file, and why.
    std::vector<const check*> not_run;
    std::string not_run_reason;
};

// plghost validate --list: each check's name and summary.
void print_check_list(const std::vector<const check*>& checks);
// The line that opens the checks of the plug-in at index (after a blank line
// from the second on).
void print_plugin_header(const std::string& plugin, std::size_t index, std::uint64_t seed,
                         bool in_process);
// The line of who runs the checks that load a file this plghost cannot load.
void print_target_runs(const std::string& runs);
// The line of a check as it ended.
void print_outcome(const outcome& o);
// The line of a check not run because the plug-in cannot be loaded.
void print_skipped(const outcome& o);
// The line of the checks that load a file and were not run.
void print_not_run(const plugin_report& report);
// The line of one plug-in's verdict.
void print_plugin_verdict(const plugin_report& report);
// The plug-ins' verdict, summed up when there are several; the number of
// those that failed.
int print_plugins_verdict(const std::vector<plugin_report>& reports);

// One plug-in: its block as it is; several: {"plugins": [...], "success": ...}.
std::string json_report(const std::vector<plugin_report>& reports, std::uint64_t seed,
                        bool strict);

} // namespace validate
