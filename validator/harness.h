// What a validate check runs inside: a harness that hands the plug-in its
// context record and canvas between inaccessible guard pages, with a settings
// store of its own and observers on everything the plug-in asks of the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "plg.h"
#include "host/session.h"
#include "host/settings.h"
#include "validator/check.h"
#include "validator/report_channel.h"
#include "validator/surface.h"
#include "validator/verdict.h"

namespace validate {

// What the harness throws when it cannot do its own work (make its temporary
// folder) after a plug-in was loaded in its process (the check's
// load_history), which may have broken it: what() says so, in one line.
class harness_broken : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The harness a check drives the plug-in with: the host's session, with the
// harness listening to note each call on the report channel and to count what
// the plug-in asked of the platform, and a settings store of its own.
class harness : private host::session_listener {
  public:
    // The plug-in, the notes and the load history of the check a.
    explicit harness(const check_args& a);
    // A harness alone in its process, as in plghost info's load: a load
    // history of its own.
    explicit harness(std::string plugin_path, notes n = notes(true));
    ~harness() override;
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    const std::string& plugin_path() const { return plugin_; }
    const std::string& temp_dir() const { return temp_.folder(); }
    // Where the check's notes go, the harness's own among them.
    const notes& note() const { return notes_; }
    // The harness's own settings store: a settings file in temp_dir(), or on
    // Windows a registry key of its own (see settings_stores.h).
    const std::string& settings_store() const { return settings_; }
    // Installs the class library's settings on store (the harness's own by default).
    void install_settings(const std::string& store);
    // What the harness's own store holds; nullopt when it cannot be read.
    std::optional<std::string> settings_bytes() const;

    // The plug-in at plugin_path(), loaded; false with why not (a refusal too).
    bool load(std::string& error);
    host::load_result load() { return session_.load(plugin_); }
    void unload() { session_.unload(); }
    bool loaded() const { return session_.loaded(); }

    surface& main() { return *main_; }
    std::int32_t valid();
    std::int32_t init();
    std::int32_t init(surface& s);
    std::int32_t init(host_context* record);
    const char* info();
    void destroy();
    void paint();
    // A tap, noted on the report channel unless noted is false: taps over a
    // grid are too many to note one by one.
    std::int32_t tap(std::int32_t x, std::int32_t y, bool noted = true);
    // Canvas pixels, main surface reset, length full, then one paint.
    std::vector<std::uint8_t> paint_from(const std::vector<std::uint8_t>& pixels);

    // What the plug-in asked of the platform.
    int reads = 0, writes = 0, gx_calls = 0;
    int registrations = 0, unregistrations = 0;
    void* last_instance = nullptr;
    // The section and entry of its last settings read or write.
    std::u16string section, entry;
    // Every "section\entry" it wrote.
    std::set<std::u16string> written;

  private:
    // The session's notes (a random run's header) are not the check's: the
    // listener's note() stays beside the accessor above, not hidden by it.
    using host::session_listener::note;
    void before_load(const std::string& path) override;
    void before_call(const host::plugin_call& c) override;
    void after_call(const host::plugin_call& c) override;
    void before_unload() override;
    void game_input(bool open) override;
    void setting(const host::setting_event& e) override;
    void registration(bool registered, void* instance) override;

    std::string plugin_;
    notes notes_;
    std::shared_ptr<load_history> history_;
    host::temporary_settings temp_;
    std::string settings_;
    host::plugin_session session_;
    std::unique_ptr<surface> main_;
    bool tap_noted_ = true;
    // The calls that took long, per entry point: noted as they end, so that a
    // check its time limit cuts short can say how long a call takes.
    struct slow_calls {
        int count = 0;
        double ms = 0;
    };
    slow_calls slow_[host::entry_point_count];
    std::chrono::steady_clock::time_point call_start_;
};

// The plug-in loaded into h, or the verdict when it cannot be:
//     if (auto r = load_or_fail(h)) return *r;
std::optional<result> load_or_fail(harness& h);
// Loaded and started as the host application starts it: plg_valid, then plg_init with the
// main surface.
std::optional<result> start_or_fail(harness& h);

} // namespace validate
