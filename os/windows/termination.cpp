// On Windows the processes plghost starts are in job objects that end with
// it (kill on close), and a console's Ctrl+C ends it as before: nothing here.
#include "os/termination.h"

namespace os {

void end_cleanly_on_signals() {}
termination_hold::termination_hold() = default;
termination_hold::~termination_hold() = default;
int termination_signal() {
    return 0;
}
void end_if_signalled() {}
void end_later_with(int) {}
bool watch_child(long) {
    return true;
}
void forget_child(long) {}
void watch_folder(const std::string&) {}
void forget_folder(const std::string&) {}
void default_signals() {}

} // namespace os
