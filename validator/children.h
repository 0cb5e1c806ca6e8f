// The validator's child processes: each check, and info's load, runs in one
// with a time limit and a report channel of its own (report_channel.h).
// child_common.cpp, and what a child does on its side: child_posix.cpp or
// child_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "os/child_process.h"

namespace validate {

// How a check's child ended (os::child_result), with its report channel's
// text and the secret the channel was handed with: its closing record
// carries it (see report_token).
struct child_outcome : os::child_result {
    std::string report;
    std::string token;
};

// Runs program with args (argv[1]...) by os::run_child, through the emulator
// where this build runs under one, the extra environment entries
// ("NAME=value") added. Besides stdout and stderr the child gets a channel of
// its own for its reports, which code it loads does not write to by accident
// (see report_channel).
child_outcome run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, double timeout_seconds);

// "SIGSEGV" for a signal number (or "signal N"); on Windows the exception
// code's name, "access violation (0xC0000005)".
std::string signal_name(int signal);

// Run by a child before its check: on Windows a crash then ends the process at
// once with its exception code, rather than in a debugger; on POSIX the check
// moves to a worker process below this one, which stays as its keeper.
void prepare_child();
// In the worker that runs the check: the watch of fault_watch.h, its notes
// written to report.
void watch_faults(std::FILE* report);

// The address space a child that reads the plug-in's file, or loads it for
// plghost info, may hold: far more than a plug-in needs, far less than what
// a hostile file could ask of a careless reader.
constexpr unsigned long long child_address_space = 1ull << 30;
// That limit, set on this process (os::limit_address_space).
inline void limit_child_memory() {
    os::limit_address_space(child_address_space);
}

} // namespace validate
