// Between os/plugin_output.cpp and os/windows/child_process.cpp: a standard
// handle that plghost itself moved (descriptor fd put back on a copy of
// where it went, under another handle), for run_apart's check of whether the
// plug-in left it as it was to compare with.
#pragma once

namespace os {

void standard_handle_moved(int fd, void* now);

} // namespace os
