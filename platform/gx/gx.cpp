// Desktop stand-in for the device's game-input library: there are no hardware
// buttons to take over, so it only records what it was asked to do.
#include "gx.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> open_count{0};
std::atomic<int> close_count{0};
std::atomic<int> held{0};

// The observer and its user pointer change together. It is called outside the
// lock, so that it may call back into this library.
std::mutex observer_lock;
gx_observer_fn observer_fn = nullptr;
void* observer_user = nullptr;

void notify(gx_call call) {
    gx_observer_fn fn;
    void* user;
    {
        std::lock_guard lock(observer_lock);
        fn = observer_fn;
        user = observer_user;
    }
    if (fn != nullptr) fn(call, user);
}

} // namespace

extern "C" {

int GXOpenInput(void) {
    ++open_count;
    held = 1;
    notify(gx_call_open);
    return 1;
}

int GXCloseInput(void) {
    ++close_count;
    held = 0;
    notify(gx_call_close);
    return 1;
}

void gx_set_observer(gx_observer_fn fn, void* user) {
    std::lock_guard lock(observer_lock);
    observer_fn = fn;
    observer_user = user;
}

int gx_open_count(void) { return open_count; }
int gx_close_count(void) { return close_count; }
int gx_input_held(void) { return held; }

void gx_reset(void) {
    open_count = 0;
    close_count = 0;
    held = 0;
}

} // extern "C"
