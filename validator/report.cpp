#include "validator/report.h"

#include <algorithm>
#include <cstdio>

#include "host/escape.h"

namespace validate {
namespace {

std::string json_block(const plugin_report& p, std::uint64_t seed, bool strict,
                       const std::string& indent) {
    std::string out = indent + "{\n" + indent + "  \"plugin\": " + host::json_string(p.plugin) +
                      ",\n" + indent + "  \"seed\": " + std::to_string(seed) + ",\n" + indent +
                      "  \"strict\": " + (strict ? "true" : "false") + ",\n" + indent +
                      "  \"checks\": [\n";
    for (std::size_t i = 0; i < p.results.size(); ++i) {
        const outcome& o = p.results[i];
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3f", o.seconds);
        out += indent + "    {\"name\": " + host::json_string(o.c->name) + ", \"verdict\": \"" +
               verdict_name(o.r.v) + "\", \"message\": " + host::json_string(o.r.message) +
               ", \"seed\": " + (o.c->randomised ? std::to_string(seed) : "null") +
               ", \"duration\": " + duration + "}" + (i + 1 < p.results.size() ? "," : "") + "\n";
    }
    out += indent + "  ],\n";
    if (!p.not_run.empty()) {
        std::string names;
        for (const check* c : p.not_run)
            names += (names.empty() ? "" : ", ") + host::json_string(c->name);
        out += indent + "  \"not_run\": {\"checks\": [" + names +
               "], \"reason\": " + host::json_string(p.not_run_reason) + "},\n";
    }
    out += indent + "  \"failed\": " + std::to_string(p.failed) + ",\n" + indent +
           "  \"total\": " + std::to_string(p.results.size() + p.not_run.size()) + ",\n" + indent +
           "  \"success\": " + (p.failed == 0 ? "true" : "false") + "\n" + indent + "}";
    return out;
}

// Where a failed check's line points its reader: the check's section of the
// documentation, which says what it does, its usual causes and how to
// replay it.
std::string doc_link(const outcome& o) {
    if (o.r.v != verdict::fail && o.r.v != verdict::crash && o.r.v != verdict::timeout) return {};
    return std::string(" (see docs/validate.md#") + o.c->name + ")";
}

} // namespace

std::string json_report(const std::vector<plugin_report>& reports, std::uint64_t seed,
                        bool strict) {
    if (reports.size() == 1) return json_block(reports[0], seed, strict, "") + "\n";
    std::string out = "{\n  \"plugins\": [\n";
    bool success = true;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        out +=
            json_block(reports[i], seed, strict, "    ") + (i + 1 < reports.size() ? ",\n" : "\n");
        success = success && reports[i].failed == 0;
    }
    return out + "  ],\n  \"success\": " + (success ? "true" : "false") + "\n}\n";
}

void print_check_list(const std::vector<const check*>& checks) {
    for (const check* c : checks) std::printf("%-17s %s\n", c->name, c->summary.c_str());
}

void print_plugin_header(const std::string& plugin, std::size_t index, std::uint64_t seed,
                         bool in_process) {
    if (index > 0) std::printf("\n");
    std::printf("plghost validate %s (seed %llu)%s\n", host::printable_bytes(plugin).c_str(),
                static_cast<unsigned long long>(seed), in_process ? " in-process" : "");
    std::fflush(stdout);
}

void print_target_runs(const std::string& runs) {
    std::printf("the checks that load it: %s\n", runs.c_str());
}

void print_outcome(const outcome& o) {
    std::printf("%-7s  %-16s  %s%s\n", verdict_name(o.r.v), o.c->name,
                host::printable_bytes(o.r.message).c_str(), doc_link(o).c_str());
    std::fflush(stdout);
}

void print_skipped(const outcome& o) {
    std::printf("%-7s  %-16s  %s\n", verdict_name(o.r.v), o.c->name,
                host::printable_bytes(o.r.message).c_str());
}

void print_not_run(const plugin_report& report) {
    std::printf("not run  %zu checks that load it: %s\n", report.not_run.size(),
                host::printable_bytes(report.not_run_reason).c_str());
}

void print_plugin_verdict(const plugin_report& report) {
    if (report.failed == 0)
        std::printf("SUCCESS\n");
    else
        std::printf("FAILURE: %d of %zu checks\n", report.failed,
                    report.results.size() + report.not_run.size());
}

int print_plugins_verdict(const std::vector<plugin_report>& reports) {
    const int failed = int(std::count_if(reports.begin(), reports.end(),
                                         [](const plugin_report& r) { return r.failed != 0; }));
    if (reports.size() > 1) {
        if (failed == 0)
            std::printf("\nSUCCESS: %zu plug-ins\n", reports.size());
        else
            std::printf("\nFAILURE: %d of %zu plug-ins\n", failed, reports.size());
    }
    std::fflush(stdout);
    return failed;
}

} // namespace validate
