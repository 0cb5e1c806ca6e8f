// The processes a process started, however deep and wherever they went (a job object's on Windows).
#pragma once

#include <cstddef>
#include <string>

#include "os/os.h"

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

// What a sweep of the processes below one did: how many it killed, and
// whether it gave up with some still found (its bound of passes reached, as
// a process that forks faster than it is killed could make it).
struct sweep_result {
    std::size_t killed = 0;
    bool gave_up = false;
};

// Kills every process below root, however deep and whatever session or group
// it put itself in, and reaps those that were root's own children (root being
// a child subreaper, that is every orphan among them). A non-empty mark
// ("NAME=value" of an environment) adds every running process of this user
// whose environment holds it, root aside, wherever it went. The process
// groups and sessions of what it finds are killed whole too (those of root's
// own group and session aside, and any that holds a process from elsewhere),
// which no fork escapes, as a kill of a group is one step. Repeats until a
// pass finds none of them, no more than sweep_passes times.
sweep_result kill_descendants(pid_t root, const std::string& mark = {});
#endif

} // namespace os
