// The validator's child processes: each check, and info's load, runs in one
// with a time limit and a report channel of its own (report_channel.h).
// child_common.cpp, and child_posix.cpp (posix_spawn) or child_windows.cpp
// (CreateProcessW).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace validate {

struct child_outcome {
    enum class end { exited, signalled, timed_out, not_started };
    end how = end::not_started;
    int code = 0;       // the exit status, or the signal number
    std::string out;    // what the child wrote to stdout (head and tail, when long)
    std::string err;    // and to stderr
    std::string report; // and to its report channel (see report_channel)
    // The secret the child's report channel was handed with: its closing
    // record carries it (see report_token).
    std::string token;
    std::string error;  // why it could not be started
    double seconds = 0; // wall time until it ended or was killed
    // The plug-in's processes: those started in the child and left running
    // when it ended by itself, killed then (not counted after a timeout,
    // which kills all).
    std::size_t leftovers = 0;
    bool leftovers_remain = false; // some still found when the sweep gave up
};

// Runs program with args (argv[1]...), the extra environment entries
// ("NAME=value") added, stdin empty, its output kept. Besides stdout and
// stderr the child gets a channel of its own for its reports, which code it
// loads does not write to by accident (see report_channel), and a temporary
// folder of its own as TMPDIR, removed when it ends. A child still running
// after timeout_seconds is killed, and so is a child whose parent dies; either
// way, and when it ends by itself, so is every process it started, wherever it
// went (on POSIX this process becomes a child subreaper; on Windows a job
// object holds them). On Windows a child that ends with an
// exception code (0xC0000005, ...) counts as signalled, with that code.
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
// That limit, set on this process (RLIMIT_AS; not on Windows, nor in a
// sanitizer build, whose shadow memory needs far more address space).
void limit_child_memory();

} // namespace validate
