// What plghost needs from the operating system, one implementation per
// platform (os/posix/os.cpp, os/windows/os.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace os {

// A shared library loaded by path: its handle, or null with refused set when
// the library's own entry point refused the load (a PE DLL's DllMain
// returning FALSE), or null with the loader's error.
struct loaded_library {
    void* handle = nullptr;
    bool refused = false;
    std::string error;
};
// The file is looked at on a descriptor first (opened without waiting, so
// that a FIFO cannot hold the load for good): anything but a regular file is
// refused with the error "not a regular file". On POSIX the loader then
// opens the path itself, so the library it loaded is checked to be that same
// file (the loader's own identity of a file, through /proc/self/fd); on
// Windows the file is held open, not to be replaced, until it is loaded.
loaded_library load_library(const std::string& path);
// "not a regular file" when path names a FIFO, device, socket or folder (a
// link leads to its target), without reading it or waiting on it; empty
// otherwise, a missing file too (the load says so).
std::string plugin_file_refusal(const std::string& path);
// Whether the loader itself says that a library refused its load: a PE DLL's
// entry point can; an ELF constructor cannot, and a host learns of a refusal
// from the class library instead.
extern const bool loader_reports_refusal;
void* find_symbol(void* library, const char* name);
void unload_library(void* library);

// The running executable's own path, to start it again.
std::string self_executable();

// The command that runs this build's programs where they are for another
// processor: PLG_EMULATOR's words (separated by spaces), such as
// "qemu-arm -cpu arm926 -L SYSROOT"; empty where they run as they are. The
// validator starts its children through it. Only a build for another
// processor than the build machine's (the ARM builds) reads it: a native
// build runs natively, whatever the environment says. (POSIX builds; Wine
// runs a PE build's programs itself.)
std::vector<std::string> emulator_command();
// PLG_EMULATOR's text where it is set and this build does not read it, for
// the one line that says so; otherwise empty.
std::string ignored_emulator();

// The folder holding the running executable.
std::string executable_dir();

// True while the library at path is still mapped into this process.
bool library_resident(const std::string& path);

// A new empty folder for temporary files, named plghost-PURPOSE-...; empty
// on failure.
std::string make_temp_dir(const char* purpose);

// How the process that ran body (see run_apart) ended: with body's own
// status, or otherwise (how says: "exit status 7", "SIGSEGV").
struct apart_end {
    bool started = true; // false: the process could not be started (how says why)
    bool own = false;
    int status = 0;
    std::string how;
    // The process stopped (how names the signal) and was ended.
    bool stopped = false;
    // With own: what the plug-in broke of plghost's that body could not
    // tell ("closed plghost's standard output"), though body returned.
    std::string broke;
    // Processes the plug-in started and left running, ended then; and
    // whether some were still found when the sweep gave up.
    std::size_t leftovers = 0;
    bool leftovers_remain = false;
    // With own: plghost's own write to its stdout (1) or stderr (2) failed
    // with that errno, and the process ended there (os/own_output.h).
    int own_output_fd = 0;
    int own_output_error = 0;
};
// Runs body, which loads a plug-in and calls it, in a process of its own with
// this one's stdin, stdout and stderr, so that an end of that process which is
// not body's return (a plug-in calling exit or _exit, or crashing) can be told
// from it: the process says body's status on a pipe before it ends. On POSIX a
// fork; on Windows plghost.exe started again with the same command line, in
// which run_apart runs body and nothing else (argv is this process's). body's
// status is kept where the plug-in's descriptors cannot reach it (memory
// shared with this process). A process that stops (SIGSTOP, SIGTSTP, SIGTTIN,
// SIGTTOU) and is not continued at once is ended. Whatever the process
// started and left running is ended when it ends (POSIX: this process is a
// child subreaper; Windows: a job object), and counted.
// (os/posix/child_process.cpp, os/windows/child_process.cpp)
apart_end run_apart(const std::function<int()>& body);
// What make makes before run_apart, for the process of run_apart to see as
// this one made it: on POSIX the fork keeps it; on Windows, where the second
// plghost.exe runs the same code again up to run_apart, it gets the first's
// value (handed down by name) in place of making its own. made: this process
// made it, and so removes what it names.
struct apart_value {
    std::string value;
    bool made = false;
};
apart_value made_once(const char* name, const std::function<std::string()>& make);
// The status the calls' process ends with when plghost's own output fails.
inline constexpr int own_output_status = 2;
// The passes a sweep of the plug-in's processes makes at most (POSIX), and
// what a report of leftovers adds when it gave up with some still found.
inline constexpr int sweep_passes = 1000;
inline constexpr const char* sweep_gave_up = ", but more still ran after 1000 sweeps";

// Makes stdout and stderr pass bytes through as written, without newline
// translation, so that the trace is the same bytes on every platform.
void binary_stdio();

} // namespace os
