// What the validator needs from the operating system beyond the OS layer
// (os/os.h, os/guarded_memory.h): child processes with a time limit, the
// report channel, and a few process facts. child_posix.cpp (posix_spawn) or
// child_windows.cpp (CreateProcessW).
#pragma once

#include "os/os.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace os {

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
    // Processes that the child started and left running when it ended by
    // itself, killed then (not counted after a timeout, which kills all).
    std::size_t leftovers = 0;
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

// The channel is named on the child's command line, never in its
// environment: run_child adds report_option and a description of the channel
// (a descriptor or handle number and a secret token) after args. The child
// hands that value to adopt_report_channel before it loads any plug-in,
// which also blanks it in the process's command line.
inline constexpr const char report_option[] = "--report-channel";
void adopt_report_channel(char* description);

// In a child of run_child: its report channel, opened for writing, or null
// when it was started otherwise. Also ends the child at once when the process
// that started it has already gone, and has it killed when it goes later.
std::FILE* report_channel();
// The secret token of the channel adopted; empty when none was.
const std::string& report_token();
// The platform's part: blanks text where the process's command line is kept
// apart from argv (on Windows, GetCommandLineW's copy); nothing on POSIX.
void forget_in_command_line(const std::string& text);
// The number the adopted description gave; false when none was adopted.
bool adopted_channel(unsigned long long& number);
// A new secret token: hard to guess for code that does not read this
// process's memory.
std::string new_report_token();

// "SIGSEGV" for a signal number (or "signal N"); on Windows the exception
// code's name, "access violation (0xC0000005)".
std::string signal_name(int signal);

} // namespace os
