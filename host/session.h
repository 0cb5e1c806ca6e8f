// One plug-in, loaded by path, driven the way the host application drives it.
// Everything that happens is an event told to the session's listeners: each
// load, call and unload of the plug-in library, and what the plug-in asks of
// the platform stand-ins (game input, settings, registration), which the
// session learns from their observers. The trace of plghost run is one
// listener, the window of plghost view and the validator's harness others.
//
// The stand-ins are the process's own, as the platform's libraries are on
// the device: a call of GXOpenInput names no session. So one session is live
// at a time in a process, and making a second while one lives throws
// second_session rather than take the observers over from the first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plg.h"
#include "host/plugin_library.h"
#include "os/plugin_output.h"

namespace host {

// A read or write of the host's settings, after the class library did it.
struct setting_event {
    bool write = false;
    // As the plug-in named them. named is false when it gave a null pointer
    // for either (each null is empty here).
    std::u16string section, entry;
    bool named = true;
    // A read: the value returned. A write: the value written.
    int value = 0;
    // A write: stored. A read: no reason below.
    bool ok = true;
    // Why the read returned the default although the store holds something,
    // or why the write was not stored; empty when the store gives none.
    std::string reason;

    // "section/entry" in UTF-8.
    std::string key() const;
};

// The plug-in library's events (plugin_listener) and the platform's; each
// does nothing unless overridden.
class session_listener : public plugin_listener {
  public:
    // GXOpenInput (open) or GXCloseInput, after the game-input library counted it.
    virtual void game_input(bool /*open*/) {}
    virtual void setting(const setting_event&) {}
    // A module's registration with the class library, or its end.
    virtual void registration(bool /*registered*/, void* /*instance*/) {}
    // A line of the host's own (a random run's header, a canvas checksum).
    virtual void note(const std::string& /*line*/) {}
};

// The trace of plghost run: the events as lines on a stream. A setting the
// store could not read or write as asked is said on stderr too, where a
// person running plghost looks for errors.
class trace_printer : public session_listener {
  public:
    explicit trace_printer(std::FILE* out) : out_(out) {}
    ~trace_printer() override;

    // From now on what the plug-in prints on stdout or stderr while its code
    // runs (its load, calls and unload) is held apart by printed, which
    // outlives this, and traced as its own lines ("plug-in stdout: ..."),
    // where it printed it.
    void mark_plugin_output(os::plugin_output& printed);
    // What the plug-in printed, as those lines.
    void printed(const os::plugin_output::released& r);
    // How much of each stream is traced between two lines of plghost's; the
    // rest is counted.
    static constexpr std::size_t printed_kept = 64 << 10;
    // The plug-in's code left without a return (an exception out of it):
    // what it printed is traced now, and plghost's streams are its own again.
    void plugin_code_left();

    void before_load(const std::string& path) override;
    void after_load(const std::string& path, const load_result& r) override;
    void before_call(const plugin_call& c) override;
    void after_call(const plugin_call& c) override;
    void before_unload() override;
    void after_unload() override;
    void game_input(bool open) override;
    void setting(const setting_event& e) override;
    void registration(bool registered, void* instance) override;
    void note(const std::string& line) override;

  private:
    friend struct printed_at_exit;
    void line(const std::string& text);
    void report(const std::string& text);
    void write_line(const std::string& text);
    // The plug-in's code runs from hold to release.
    void hold();
    void release();
    std::FILE* out_;
    os::plugin_output* printed_ = nullptr;
};

// What making a plugin_session throws while another lives: what() says so.
class second_session : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

class plugin_session : private plugin_listener {
  public:
    // With a trace stream, a trace_printer on it is the first listener; null
    // leaves the session with none. Throws second_session while another
    // session lives.
    explicit plugin_session(std::FILE* trace = nullptr);
    ~plugin_session() override;
    plugin_session(const plugin_session&) = delete;
    plugin_session& operator=(const plugin_session&) = delete;

    // A listener is told every event from now on, after those added before
    // it, until removed; it must outlive the session or be removed first.
    void add_listener(session_listener* listener);
    void remove_listener(session_listener* listener);
    // The settings' events come from the class library's application object
    // of the time the session was made; after installing another, this
    // listens to that one instead.
    void watch_settings();

    // The canvas as the host keeps it: a 240 x 1050 DIB. Its buffer stays put
    // for the session's lifetime; the context record points at it.
    const std::vector<std::uint8_t>& canvas() const { return canvas_; }
    // Copies pixels (PLG_CANVAS_BYTES of them) into the canvas.
    void set_canvas(const std::vector<std::uint8_t>& pixels);
    // The value handed to the plug-in as canvas_bytes (the real length unless
    // changed).
    void set_canvas_bytes(std::int32_t bytes);

    // Loads the plug-in and resolves its entry points (see plugin_library).
    load_result load(const std::string& path) { return library_.load(path); }
    void unload() { library_.unload(); }
    bool loaded() const { return library_.loaded(); }
    const plugin_entry_points& entry_points() const { return library_.entry_points(); }

    std::int32_t valid();
    // plg_init with the session's own context record.
    std::int32_t init();
    // plg_init with a record of the caller's (the validator's, between guard pages).
    std::int32_t init(host_context* record);
    const char* info();
    void destroy();
    void paint();
    std::int32_t tap(std::int32_t x, std::int32_t y);

    // A line of the host's own, told to the listeners as a note.
    void trace(const std::string& line);
    // The trace marks what the plug-in prints (trace_printer's
    // mark_plugin_output); and its code left by an exception.
    void mark_plugin_output(os::plugin_output& printed);
    void plugin_code_left();

  private:
    // The platform stand-ins' observers, which tell the listeners.
    friend struct platform_observers;

    // Every listener, in the order they were added.
    template <class F>
    void tell(F event) {
        // By index: a listener may add another while being told.
        for (std::size_t i = 0; i < listeners_.size(); ++i) event(*listeners_[i]);
    }
    void write_context();
    void before_load(const std::string& path) override;
    void after_load(const std::string& path, const load_result& r) override;
    void before_call(const plugin_call& c) override;
    void after_call(const plugin_call& c) override;
    void before_unload() override;
    void after_unload() override;

    // The process's one live session: this, from the first member made to
    // the last one gone, so that the observers it sets are its own alone.
    struct live_claim {
        explicit live_claim(const plugin_session* session);
        ~live_claim();
        live_claim(const live_claim&) = delete;
        live_claim& operator=(const live_claim&) = delete;
    };

    live_claim claim_{this};
    std::unique_ptr<trace_printer> trace_;
    std::vector<session_listener*> listeners_;
    plugin_library library_{this};
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> context_;
    std::int32_t canvas_bytes_;
};

} // namespace host
