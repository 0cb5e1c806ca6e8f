#include "validator/harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "classlib_app.h"
#include "os/os.h"
#include "validator/device_watch.h"
#include "validator/settings_stores.h"

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define PLG_HAVE_MEMCHECK_H 1
#endif
#endif

namespace validate {

harness::harness(std::string plugin_path, notes n)
    : harness(check_args{std::move(plugin_path), 0, {}, n}) {}

harness::harness(const check_args& a)
    : plugin_(a.plugin), notes_(a.note), history_(a.history), temp_("validate", new_store_key()),
      main_(std::make_unique<surface>()) {
    if (!temp_.made()) {
        const std::string why = std::strerror(temp_.error());
        if (history_->plugin_loaded)
            throw harness_broken("the plug-in made the temporary folder unusable: " + why);
        std::fprintf(stderr, "plghost: cannot make a temporary folder: %s\n", why.c_str());
        std::abort();
    }
    session_.add_listener(this);
    settings_ = store_name(temp_);
    install_settings(settings_);
}

harness::~harness() {
    unload();
    session_.remove_listener(this);
    cl_app_uninstall();
    // The store and its folder go with temp_.
}

void harness::install_settings(const std::string& store) {
    cl_app* app = install_settings_store(store);
    if (app == nullptr) {
        std::fprintf(stderr, "plghost: cannot install the settings at %s\n", store.c_str());
        std::abort();
    }
    // Watching is set up again after each install, since the store may have been replaced.
    session_.watch_settings();
}

std::optional<std::string> harness::settings_bytes() const {
    return settings_store_contents(settings_);
}

bool harness::load(std::string& error) {
    const host::load_result r = load();
    if (r.status == host::load_status::loaded) return true;
    error = r.status == host::load_status::refused ? "the plug-in refused to load" : r.error;
    return false;
}

std::optional<result> load_or_fail(harness& h) {
    std::string error;
    if (!h.load(error)) return fail("cannot load: " + error);
    return std::nullopt;
}

std::optional<result> start_or_fail(harness& h) {
    if (auto r = load_or_fail(h)) return r;
    // Only a failed load gives a verdict here. The values of both calls are dropped, so a check
    // that cares about them must make the calls itself.
    h.valid();
    h.init();
    return std::nullopt;
}

void harness::before_load(const std::string&) {
    // Set before the load, so that a load that fails halfway counts too.
    history_->plugin_loaded = true;
    notes_.call("load");
}

void harness::before_unload() {
    notes_.call("unload");
}

void harness::game_input(bool) {
    ++gx_calls;
}

void harness::setting(const host::setting_event& e) {
    ++(e.write ? writes : reads);
    if (e.named) {
        section = e.section;
        entry = e.entry;
        if (e.write) written.insert(e.section + u"\\" + e.entry);
    }
}

void harness::registration(bool registered, void* instance) {
    ++(registered ? registrations : unregistrations);
    last_instance = instance;
}

void harness::after_call(const host::plugin_call& c) {
    // The host calls __cdecl: an entry point that pops its own arguments
    // (__stdcall, on 32-bit x86) would corrupt its stack.
    if (c.popped != 0) {
        const std::string name = host::entry_point_name(c.what);
        std::string& broken = history_->convention_broken;
        if (broken.find(name + " ") == std::string::npos)
            broken += name + " is __stdcall (it pops " + std::to_string(c.popped) + " bytes); ";
    }
    // Slow enough to count: a host application repaints and takes taps at
    // a few tens of milliseconds a frame.
    constexpr double slow_ms = 10;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - call_start_)
            .count();
    if (ms < slow_ms) return;
    slow_calls& s = slow_[std::size_t(c.what)];
    ++s.count;
    s.ms += ms;
    char line[96];
    std::snprintf(line, sizeof line, "%s %d %.0f", host::entry_point_name(c.what), s.count, s.ms);
    notes_.slow(line);
}

void harness::before_call(const host::plugin_call& c) {
    device_watch::note_loaded(plugin_);
    if (c.what != host::entry_point::submenu_up)
        notes_.call(host::entry_point_name(c.what));
    else if (tap_noted_)
        notes_.call(std::string(host::entry_point_name(c.what)) + "(" + std::to_string(c.x) + ", " +
                    std::to_string(c.y) + ")");
    call_start_ = std::chrono::steady_clock::now();
}

std::int32_t harness::valid() {
    return session_.valid();
}

std::int32_t harness::init() {
    return init(*main_);
}
std::int32_t harness::init(surface& s) {
    return init(s.record());
}
std::int32_t harness::init(host_context* record) {
    if (record && device_watch::active()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(record);
        std::int32_t length = 0;
        const void* pixels = nullptr;
        std::memcpy(&length, bytes + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof length);
        std::memcpy(&pixels, bytes + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
        device_watch::note_canvas(pixels, length > 0 ? std::size_t(length) : 0);
    }
    return session_.init(record);
}

const char* harness::info() {
    return session_.info();
}

void harness::destroy() {
    session_.destroy();
}

void harness::paint() {
    session_.paint();
#if PLG_HAVE_MEMCHECK_H
    // Under valgrind (validate --memcheck) a canvas byte the plug-in painted
    // from memory nobody wrote is found here, where it was painted; elsewhere
    // a no-op.
    VALGRIND_CHECK_MEM_IS_DEFINED(main_->canvas(), main_->canvas_size());
#endif
}

std::int32_t harness::tap(std::int32_t x, std::int32_t y, bool noted) {
    tap_noted_ = noted;
    struct restore {
        bool& noted;
        // Runs on an exception as well, so one silent tap cannot mute the notes of later ones.
        ~restore() { noted = true; }
    } restore_noted{tap_noted_};
    return session_.tap(x, y);
}

std::vector<std::uint8_t> harness::paint_from(const std::vector<std::uint8_t>& pixels) {
    main_->set_pixels(pixels);
    main_->set_length(PLG_CANVAS_BYTES);
    paint();
    return main_->pixels();
}

} // namespace validate
