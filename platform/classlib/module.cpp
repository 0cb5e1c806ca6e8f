// Extension-module registration: which modules the class library knows of, and
// the resource-chain links it owns for them.
#include "classlib_module.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Keeps a process-wide list of registered extension modules and answers queries about it by
// instance handle or position. Registering a module allocates a container for its links; link
// creation fills that container, and termination frees it and clears the caller's record. The
// list, the two countdowns of forced failures and the observer share one mutex. Registering and
// terminating change the state under that mutex, copy the observer, then call it after unlocking.
struct resource_link {
    cl_ext_module* module;
    int is_system;
};

// What cl_ext_module::links points at while a module is registered.
struct module_links {
    // Each link is allocated separately, so a pointer handed out earlier stays valid when the
    // vector grows.
    std::vector<std::unique_ptr<resource_link>> links;
};

struct registry {
    std::mutex lock;
    std::vector<cl_ext_module*> modules;
    int failing_inits = 0;
    int failing_links = 0;
    int refused = 0;
    cl_ext_observer_fn observer = nullptr;
    void* observer_user = nullptr;

    bool holds(const cl_ext_module* module) const {
        return std::find(modules.begin(), modules.end(), module) != modules.end();
    }

    // Returns the earliest registered match if two modules share an instance handle. The caller
    // must hold the lock.
    const cl_ext_module* find(const void* instance) const {
        auto it = std::find_if(modules.begin(), modules.end(),
                               [instance](const cl_ext_module* m) { return m->instance == instance; });
        return it == modules.end() ? nullptr : *it;
    }
};

// Never destroyed: modules terminate from their unload-time code, which can
// run after this library's static destructors at process exit.
registry& reg() {
    static auto* r = new registry;
    return *r;
}

// Called outside the lock, so that the observer may query the registry.
void notify(cl_ext_observer_fn fn, void* user, int registered, const std::vector<void*>& instances) {
    if (fn == nullptr) return;
    for (void* instance : instances) fn(registered, instance, user);
}

int clamp_count(int count) { return count < 0 ? 0 : count; }

} // namespace

extern "C" {

int cl_ext_module_init(cl_ext_module* module, void* instance) {
    if (module == nullptr) return 0;
    registry& r = reg();
    cl_ext_observer_fn fn;
    void* user;
    {
        std::lock_guard lock(r.lock);
        // Tested before the duplicate check, so a repeated init of a registered module also uses
        // up a forced failure. After a count of 2, two calls return 0, refused grows by 2, and the
        // third proceeds.
        if (r.failing_inits > 0) {
            --r.failing_inits;
            ++r.refused;
            return 0;
        }
        // A second init succeeds but keeps the first instance and links, and sends no
        // notification.
        if (r.holds(module)) return 1;
        module->instance = instance;
        module->links = new module_links;
        module->initialised = 1;
        r.modules.push_back(module);
        fn = r.observer;
        user = r.observer_user;
    }
    notify(fn, user, 1, {instance});
    return 1;
}

void* cl_ext_link_create(cl_ext_module* module, int is_system) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    // Membership is checked before module->links is read, and a rejected module does not use up a
    // forced link failure.
    if (module == nullptr || !r.holds(module)) return nullptr;
    if (r.failing_links > 0) {
        --r.failing_links;
        return nullptr;
    }
    auto& links = static_cast<module_links*>(module->links)->links;
    links.push_back(std::make_unique<resource_link>(resource_link{module, is_system}));
    return links.back().get();
}

void cl_ext_module_term(cl_ext_module* module, int this_module_only) {
    registry& r = reg();
    std::vector<void*> gone;
    cl_ext_observer_fn fn;
    void* user;
    {
        std::lock_guard lock(r.lock);
        std::vector<cl_ext_module*> ending;
        if (this_module_only != 0) {
            if (module != nullptr && r.holds(module)) ending.push_back(module);
        } else {
            // A copy, because the loop below erases from r.modules while it walks this list.
            ending = r.modules;
        }
        for (cl_ext_module* m : ending) {
            r.modules.erase(std::find(r.modules.begin(), r.modules.end(), m));
            // Frees the links too, so pointers from cl_ext_link_create for this module end here.
            delete static_cast<module_links*>(m->links);
            gone.push_back(m->instance);
            *m = cl_ext_module{};
        }
        fn = r.observer;
        user = r.observer_user;
    }
    // Runs after the whole batch is gone: when three modules end together, the first callback
    // already sees a count of 0.
    notify(fn, user, 0, gone);
}

int cl_ext_registered_count(void) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    return static_cast<int>(r.modules.size());
}

int cl_ext_refused_count(void) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    return r.refused;
}

void* cl_ext_registered_instance(int index) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    if (index < 0 || index >= static_cast<int>(r.modules.size())) return nullptr;
    return r.modules[static_cast<std::size_t>(index)]->instance;
}

int cl_ext_is_registered(void* instance) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    return r.find(instance) != nullptr ? 1 : 0;
}

int cl_ext_link_count(void* instance) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    const cl_ext_module* m = r.find(instance);
    return m == nullptr ? 0 : static_cast<int>(static_cast<const module_links*>(m->links)->links.size());
}

void cl_ext_fail_next_init(int count) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    // Replaces what is left of an earlier count instead of adding to it; zero or a negative count
    // cancels it.
    r.failing_inits = clamp_count(count);
}

void cl_ext_fail_next_link(int count) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    r.failing_links = clamp_count(count);
}

void cl_ext_set_observer(cl_ext_observer_fn fn, void* user) {
    registry& r = reg();
    std::lock_guard lock(r.lock);
    r.observer = fn;
    r.observer_user = user;
}

} // extern "C"
