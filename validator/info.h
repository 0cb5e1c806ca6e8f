// plghost info's engine: what a plug-in is, from its file and one load in a
// child process, without running a sequence of calls.
#pragma once

#include <string>

namespace validate {

struct info_options {
    std::string plugin; // an existing file
    bool json = false;  // the facts as JSON rather than text
    double timeout = 10; // the time limit of the load and its calls, in seconds
};

// The facts on stdout. Exit status 0 when the plug-in loads with the six
// entry points, 1 when it cannot be loaded (or is refused) or a call crashed,
// hung or threw, 2 when it is no shared library (one line on stderr).
int info(const info_options& o);

// The child's side, in the process info starts ("plghost info --load-child
// PLUGIN" and the report channel): one load and two calls, each fact a record
// on the channel. Ends the process.
[[noreturn]] void info_load_child(const std::string& plugin);

} // namespace validate
