// A plug-in's crash inside the view's own process, where the view makes its
// calls, caught so that the view can say which call crashed and keep its
// window: the signal ends the call at once, and the plug-in is not called
// again until it is loaded afresh.
#pragma once

#include <functional>
#include <string>

namespace view {

// Runs body with handlers for the signals of a crash (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) on a stack of their own; returns
// the name of the one that ended body ("SIGSEGV"), or "" when body returned.
// The signals' earlier handlers are back in place after. What body left
// undone is left so (nothing of its frames is unwound): callers use it only
// around calls into the plug-in, not around their own work.
std::string run_catching_crash(const std::function<void()>& body);

} // namespace view
