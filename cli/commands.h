// plghost validate: checks that a sub-menu plug-in keeps to the host
// interface, each check in a child process of its own so that a crash or a
// hang becomes a verdict rather than the end of the run.
#pragma once

// argv holds the arguments after "validate". Exit status: 0 when no check
// failed, crashed or timed out, 1 otherwise, 2 for a bad command line.
int validate_command(int argc, char** argv);

// The command's synopsis and what its options do, for plghost's help text.
extern const char validate_synopsis[];
extern const char validate_details[];

// plghost info: a plug-in's file, format, exports, and what one load shows.
// Exit status 0 when it loads with the six entry points, 1 when it cannot be
// loaded (or is refused), 2 for a bad command line or a file that is no
// shared library.
int info_command(int argc, char** argv);
extern const char info_synopsis[];
extern const char info_details[];
