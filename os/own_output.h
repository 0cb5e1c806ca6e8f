// plghost's own writes to its standard output and error. A write that fails
// there (a pipe whose reader is gone, a full disk, a descriptor that was
// closed when plghost started) is plghost's own fault, never the plug-in's:
// it is noted here, and the process that makes a run's calls ends on it.
#pragma once

#include <cstdio>
#include <string>

namespace os {

// Before anything opens a file: a standard descriptor closed at the start is
// opened on the null device, read-only, so that no file opened later takes
// its number and a write to it fails, as to a closed one.
void hold_standard_descriptors();

// Writes text to stream and flushes it; for stdout and stderr on POSIX with
// SIGPIPE held back, the pipe's end said by the write's EPIPE. false on a
// failure, which is noted and handed to the hook, if one is set.
bool write_own(std::FILE* stream, const std::string& text);

// The first failure of write_own: the descriptor (1 or 2) and errno; 0 and 0
// when none.
struct own_output_failure {
    int fd = 0;
    int error = 0;
};
own_output_failure own_output_failed();
// Called on each failure of write_own (run's calls' process ends there).
void on_own_output_failure(void (*hook)(int fd, int error));

} // namespace os
