// Between os/plugin_output.cpp and os/windows/child_process.cpp: a standard
// handle that plghost itself moved (stdout's or stderr's, fd 1 or 2, now a
// copy of what it was, under another handle), for run_apart's check of
// whether the plug-in left it as it was to compare with.
#pragma once

namespace os {

void standard_handle_moved(int fd, void* now);

} // namespace os
