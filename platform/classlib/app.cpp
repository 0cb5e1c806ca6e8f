// The process's current application object. The program that loads the
// plug-ins installs it; extension modules reach the same one because they
// link this same shared library.
#include "classlib_app.h"
#include "settings_store.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

struct cl_app {
    std::unique_ptr<classlib::settings_store> store;

    std::mutex observer_lock;
    cl_profile_observer_fn observer = nullptr;
    void* observer_user = nullptr;

    // Outside the lock, so that an observer may call back into the app.
    void notify(const cl_profile_event& event) {
        cl_profile_observer_fn fn;
        void* user;
        {
            std::lock_guard lock(observer_lock);
            fn = observer;
            user = observer_user;
        }
        if (fn != nullptr) fn(&event, user);
    }
};

namespace {

struct current_app {
    std::mutex lock;
    cl_app* app = nullptr;
};

// Never destroyed: a module's unload-time code may look the app up after this
// library's static destructors have run at process exit.
current_app& current() {
    static auto* state = new current_app;
    return *state;
}

const char* reason_or_null(const std::string& reason) {
    return reason.empty() ? nullptr : reason.c_str();
}

} // namespace

namespace classlib {

cl_app* install_app(std::unique_ptr<settings_store> store) {
    if (!store) return nullptr;
    auto* app = new cl_app;
    app->store = std::move(store);
    cl_app* old;
    {
        std::lock_guard lock(current().lock);
        old = current().app;
        current().app = app;
    }
    delete old;
    return app;
}

} // namespace classlib

extern "C" {

cl_app* cl_current_app(void) {
    std::lock_guard lock(current().lock);
    return current().app;
}

int cl_app_get_profile_int(cl_app* app, const char16_t* section, const char16_t* entry,
                           int default_value) {
    if (app == nullptr) return default_value;
    classlib::read_outcome r = section != nullptr && entry != nullptr
                                   ? app->store->read_int(section, entry, default_value)
                                   : classlib::read_outcome{default_value, "no section or entry name"};
    const cl_profile_event event{0, section, entry, r.value, r.reason.empty() ? 1 : 0,
                                 reason_or_null(r.reason)};
    app->notify(event);
    return r.value;
}

int cl_app_write_profile_int(cl_app* app, const char16_t* section, const char16_t* entry, int value) {
    if (app == nullptr) return 0;
    classlib::write_outcome w = section != nullptr && entry != nullptr
                                    ? app->store->write_int(section, entry, value)
                                    : classlib::write_outcome{false, "no section or entry name"};
    const cl_profile_event event{1, section, entry, value, w.ok ? 1 : 0, reason_or_null(w.reason)};
    app->notify(event);
    return w.ok ? 1 : 0;
}

void cl_app_uninstall(void) {
    cl_app* old;
    {
        std::lock_guard lock(current().lock);
        old = current().app;
        current().app = nullptr;
    }
    delete old;
}

void cl_app_set_observer(cl_app* app, cl_profile_observer_fn fn, void* user) {
    if (app == nullptr) return;
    std::lock_guard lock(app->observer_lock);
    app->observer = fn;
    app->observer_user = user;
}

} // extern "C"
