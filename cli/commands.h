// plghost's commands: each one's table of options, and the function that
// turns a command line of it into a call of the libraries below. argv holds
// the arguments after the command's name; each returns plghost's exit status.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/args.h"

namespace host {
class plugin_session;
}

namespace cli {

// Besides exit_ok and exit_usage: the plug-in's load was refused; a bad file
// or a plug-in that cannot be loaded.
inline constexpr int exit_refused = 1;
inline constexpr int exit_error = 2;

extern const command run_line, demo_line, validate_line, info_line, view_line, new_line;

int run_command(int argc, char** argv);
int demo_command(int argc, char** argv);
// Exit status: 0 when no check failed, crashed or timed out, 1 otherwise, 2
// for a bad command line or a report that cannot be written.
int validate_command(int argc, char** argv);
// Exit status 0 when the plug-in loads with the six entry points, 1 when it
// cannot be loaded (or is refused), 2 for a bad command line or a file that
// is no shared library.
int info_command(int argc, char** argv);
int view_command(int argc, char** argv);
int new_command(int argc, char** argv);

// plghost's commands, one row each, in the order --help shows them: its
// option table (whose name is the command's), its usage texts, and the
// function that runs it. A new command is a row here (cli/usage.cpp).
struct command_entry {
    const command* line;
    const char* synopsis;
    const char* details;
    int (*run)(int argc, char** argv);
};
std::span<const command_entry> command_entries();

// After --help, the command's usage and exit_ok; after a mistake, fail's
// lines and exit_usage; nothing for a command line that is fine.
std::optional<int> help_or_mistake(const command& c, const arguments& a);

// One line, "plghost: MESSAGE" (escaped), for what is wrong other than the
// command line; returns exit_error.
int refuse(const std::string& message);

// plghost's own write to its stdout (fd 1) or stderr (2) failed with error:
// a closed pipe ends plghost quietly, with SIGPIPE's status once it has
// cleaned up (main; on Windows exit_error); anything else is one line on the other stream. Returns
// exit_error. An error of -1: none known.
int own_output_failed(int fd, int error);
// At plghost's end: status, or own_output_failed's when plghost's own output
// failed (flushed here).
int checked_own_output(int status);

// Loads path into session, shown as shown in an error: exit_ok, exit_refused,
// or exit_error after refuse's line.
int load_plugin(host::plugin_session& session, const std::string& path, const std::string& shown);

} // namespace cli
