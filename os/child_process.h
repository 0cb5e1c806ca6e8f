// plghost's one way to run another program and be sure of its end: the
// child's descriptors or handles set up, its output read as it comes and
// kept within bounds, a time limit, and whatever it started and left
// running ended with it (POSIX: this process a child subreaper, or a mark in
// the environment where that is refused; Windows: a job object).
// os/posix/child_process.cpp, os/windows/child_process.cpp; run_apart of
// os.h runs over the same parts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "os/child_output.h"

namespace os {

// How much of one of the child's outputs is kept: its first head bytes and
// its last tail bytes (child_output).
struct output_bounds {
    std::size_t head = 256 << 10;
    std::size_t tail = 256 << 10;
};

struct child_spec {
    // argv[0] is the program; with search_path it may be named without its
    // folder (an emulator), and is looked up on PATH (POSIX).
    std::vector<std::string> argv;
    bool search_path = false;
    // "NAME=value" entries in place of any of the same name in this
    // process's environment (merge_environment).
    std::vector<std::string> extra_env;
    // Given, a channel of the child's own besides stdout and stderr: these
    // words are added to its command line, channel being how the child names
    // its write end ("3" on POSIX, the handle's value on Windows).
    std::function<std::vector<std::string>(const std::string& channel)> channel_args;
    double timeout_seconds = 0;
    output_bounds out, err, channel;
};

struct child_result {
    enum class end { exited, signalled, timed_out, not_started };
    end how = end::not_started;
    int code = 0;        // the exit status, or the signal number (Windows: an exception code)
    std::string out;     // what the child wrote to stdout (head and tail, when long)
    std::string err;     // and to stderr
    std::string channel; // and to its channel
    std::string error;   // why it could not be started
    bool not_executable = false; // the system would not run argv[0] (ENOEXEC)
    double seconds = 0;          // wall time until it ended or was killed
    // Processes the child started and left running when it ended by itself,
    // killed then (not counted after a timeout, which kills all).
    std::size_t leftovers = 0;
    bool leftovers_remain = false; // some still found when the sweep gave up
};

// Runs spec's program, stdin empty, stdout and stderr (and the channel) read
// as they fill, so that a talkative child never blocks. The child holds
// those descriptors or handles and nothing else of this process's. On POSIX
// it runs in a process group of its own with a temporary folder of its own
// as TMPDIR, removed when it ends, and is killed with this process. A child
// still running after timeout_seconds is killed; either way, and when it ends
// by itself, so is every process it started, wherever it went. A signal that
// ends plghost meanwhile (os/termination.h) kills the child, sweeps and
// removes as after any end, then ends plghost. On Windows a child that ends
// with an exception code (0xC0000005, ...) counts as signalled, with that code.
child_result run_child(const child_spec& spec);

// In a child of run_child, first thing: ended now when the process that
// started it is gone already, and killed when it goes later (POSIX; on
// Windows the job object does it).
void end_with_starter();
// In a child of run_child, before the work it was started for: the work moves
// to a worker process below this one, which stays as its keeper, runs
// nothing else and only waits, a child subreaper, so that whatever the work
// starts stays below it even when it detaches itself. A crash ends the
// worker, and the keeper, with its signal; when the starter goes (killed, a
// Ctrl+C) the keeper kills all below it and removes the temporary folder.
// Returns in the worker (POSIX; nothing on Windows).
void keep_child();

// The address space this process may hold from now on (RLIMIT_AS; nothing on
// Windows, nor in a sanitizer build, whose shadow memory needs far more).
void limit_address_space(unsigned long long bytes);

// entries ("NAME=value") with each of extra in place of any entry of the same
// name, appended in extra's order; an extra that is no NAME=value is left
// out. fold maps a name's characters to the form they compare in (on Windows
// upper case, as its names compare without case).
template <class Char, class Fold>
void merge_environment(std::vector<std::basic_string<Char>>& entries,
                       const std::vector<std::basic_string<Char>>& extra, Fold fold) {
    using text = std::basic_string<Char>;
    const auto folded = [&](const text& s, std::size_t n) {
        text out = s.substr(0, n);
        for (Char& c : out) c = fold(c);
        return out;
    };
    for (const text& entry : extra) {
        const auto equals = entry.find(Char('='));
        if (equals == text::npos || equals == 0) continue;
        const text name = folded(entry, equals + 1);
        std::erase_if(entries, [&](const text& s) { return folded(s, name.size()) == name; });
        entries.push_back(entry);
    }
}

} // namespace os
