// validate --memcheck: each check's child run under valgrind's memcheck,
// whose XML reports (one file a process, in a folder of the validator's own)
// become findings of the check: uninitialised bytes used, invalid reads and
// writes, memory definitely lost, each where the plug-in's code is involved,
// with the function and, where debug information says, file and line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace validate {

// valgrind's path, found on PATH; empty when it is not installed.
std::string find_valgrind();

// The words before the child's own command line: valgrind with memcheck,
// writing its XML into dir.
std::vector<std::string> memcheck_command(const std::string& valgrind, const std::string& dir);

// The findings of the XML files in dir that involve the plug-in at
// plugin_path (a frame of its code in a stack of the error), each one line:
// "uninitialised value ... at plg_update_submenu (faulty_plugin.c:110)".
// Reads at most max_bytes of each file and keeps at most max_findings.
std::vector<std::string> memcheck_findings(const std::string& dir, const std::string& plugin_path,
                                           std::size_t max_bytes = 16u << 20,
                                           std::size_t max_findings = 64);

// The findings of one XML document (what memcheck_findings reads).
std::vector<std::string> memcheck_findings_of(const std::string& xml,
                                              const std::string& plugin_path,
                                              std::size_t max_findings = 64);

} // namespace validate
