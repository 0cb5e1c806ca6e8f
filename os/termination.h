// plghost's end on SIGINT, SIGTERM, SIGHUP and SIGPIPE (its own output's
// reader gone): the processes it started are
// ended and reaped, and its temporary folders removed, before it ends with
// the signal's status, as the signal alone would have ended it. (POSIX; on
// Windows a job object ends the processes, and these do nothing.)
#pragma once

#include <string>

namespace os {

// Catches the three signals, for the rest of the process's life; a signal
// ignored at the start (nohup's SIGHUP) stays ignored. Called once, before
// anything else is made.
void end_cleanly_on_signals();

// While a termination_hold exists, a caught signal is noted and the watched
// children are killed (SIGKILL), and the code that made the hold, which waits
// on them, goes on to reap them, sweep what they left and remove its folders,
// then calls end_if_signalled(). Without one, the catch removes the watched
// folders itself and ends the process at once.
class termination_hold {
  public:
    termination_hold();
    ~termination_hold();
    termination_hold(const termination_hold&) = delete;
    termination_hold& operator=(const termination_hold&) = delete;
};

// The signal caught so far, or 0.
int termination_signal();
// Ends the process with the caught signal's status, if one was caught.
void end_if_signalled();
// As if signal had been caught now (none is caught on Windows).
void end_later_with(int signal);

// A child killed when a signal is caught, until forgotten; watch_child
// returns false, having killed it, when a signal was caught already.
bool watch_child(long pid);
void forget_child(long pid);
// A folder of plghost's own that the catch removes when no hold exists,
// until forgotten (a path of at most 4095 bytes; only one level of files
// inside, as plghost's own are).
void watch_folder(const std::string& path);
void forget_folder(const std::string& path);

// The signals as the system gives them, and nothing watched: in a forked
// child that runs a plug-in, and in the view, which starts no process and
// makes no folder, and whose window library turns SIGINT and SIGTERM into a
// close of its window.
void default_signals();

} // namespace os
