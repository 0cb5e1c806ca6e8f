// The processes a process started, however deep and wherever they went (a job object's on Windows).
#pragma once

#include <cstddef>
#include <string>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace os {

#if defined(_WIN32)
// The processes of the job object (a HANDLE) still running, but the one of id
// except (which has ended) and the console host the system starts beside a
// console program.
std::size_t running_in_job(void* job, unsigned long except);
#else

// Kills every process below root, however deep and whatever session or group
// it put itself in, and reaps those that were root's own children (root being
// a child subreaper, that is every orphan among them). A non-empty mark
// ("NAME=value" of an environment) adds every running process of this user
// whose environment holds it, root aside, wherever it went. Repeats until none
// is left, as a process may fork while its parent is being killed. Returns how
// many were still running when found.
std::size_t kill_descendants(pid_t root, const std::string& mark = {});
#endif

} // namespace os
