#include "host/session.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "classlib_app.h"
#include "host/escape.h"
#include "classlib_module.h"
#include "gx.h"
#include "os/os.h"
#include "os/own_output.h"

namespace host {

namespace {

// Null gives an empty string. A surrogate without its partner is not replaced but encoded by
// itself in three bytes.
std::string utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char16_t* p = text; *p != 0; ++p) {
        char32_t c = *p;
        // Reading p[1] stays within the string, as it is at worst the terminator. The pair D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

// A name the plug-in gave as null is empty here, so a null section yields "/entry".
std::string setting_event::key() const {
    return utf8(section.c_str()) + "/" + utf8(entry.c_str());
}

// What the platform stand-ins tell their observers, as the session's events.
struct platform_observers {
    // user is the session given at registration. Being a friend of it, this struct can reach the
    // private tell.
    static void game_input(gx_call call, void* user) {
        static_cast<plugin_session*>(user)->tell(
            [&](session_listener& l) { l.game_input(call == gx_call_open); });
    }

    static void profile(const cl_profile_event* e, void* user) {
        setting_event s;
        s.write = e->is_write != 0;
        // Recorded before the copies below, since afterwards a null name and an empty one look the
        // same.
        s.named = e->section != nullptr && e->entry != nullptr;
        if (e->section != nullptr) s.section = e->section;
        if (e->entry != nullptr) s.entry = e->entry;
        s.value = e->value;
        s.ok = e->ok != 0;
        if (e->reason != nullptr) s.reason = e->reason;
        static_cast<plugin_session*>(user)->tell([&](session_listener& l) { l.setting(s); });
    }

    static void registration(int registered, void* instance, void* user) {
        static_cast<plugin_session*>(user)->tell(
            [&](session_listener& l) { l.registration(registered != 0, instance); });
    }
};

// --- the trace ---------------------------------------------------------------

// Each line escaped as a whole (the plug-in's strings in it are already, and
// stay as they are): a path or a store's message with a newline in it
// cannot make a line of its own.
void trace_printer::write_line(const std::string& text) {
    os::write_own(out_, printable_bytes(text) + "\n");
}

// A line of plghost's own while the plug-in's code runs (a setting it
// reads, a registration) comes after what the plug-in printed before it.
void trace_printer::line(const std::string& text) {
    if (out_ == nullptr) return;
    const bool held = printed_ != nullptr && printed_->held();
    if (held) release();
    write_line(text);
    if (held) hold();
}

void trace_printer::report(const std::string& text) {
    if (out_ == nullptr) return;
    const bool held = printed_ != nullptr && printed_->held();
    if (held) release();
    os::write_own(stderr, "plghost: " + printable_bytes(text) + "\n");
    if (held) hold();
}

namespace {

// The trace whose plug-in's output is held, for an exit the plug-in calls
// meanwhile (its text would otherwise end in the held file).
trace_printer* holding_at_exit = nullptr;

} // namespace

struct printed_at_exit {
    static void run() {
        if (holding_at_exit != nullptr) holding_at_exit->release();
    }
};

trace_printer::~trace_printer() {
    if (holding_at_exit == this) holding_at_exit = nullptr;
}

void trace_printer::mark_plugin_output(os::plugin_output& printed) {
    if (printed_ != nullptr || out_ == nullptr) return;
    printed_ = &printed;
    static const bool registered = std::atexit(printed_at_exit::run) == 0;
    (void)registered;
}

void trace_printer::hold() {
    if (printed_ == nullptr) return;
    printed_->hold();
    holding_at_exit = this;
}

void trace_printer::release() {
    if (printed_ == nullptr || !printed_->held()) return;
    holding_at_exit = nullptr;
    printed(printed_->release(printed_kept));
}

// Each line the plug-in printed (a last one without its newline too) as a
// line of the trace: its stdout's, then its stderr's.
void trace_printer::printed(const os::plugin_output::released& r) {
    for (const auto& [name, p] : {std::pair{"stdout", &r.out}, std::pair{"stderr", &r.err}}) {
        const std::string mark = std::string("plug-in ") + name + ": ";
        for (std::size_t at = 0; at < p->text.size();) {
            const std::size_t end = std::min(p->text.find('\n', at), p->text.size());
            write_line(mark + p->text.substr(at, end - at));
            at = end + 1;
        }
        if (p->more != 0) write_line(mark + "... (" + std::to_string(p->more) + " more bytes)");
    }
}

void trace_printer::plugin_code_left() {
    release();
}

void trace_printer::before_load(const std::string& path) {
    line("load " + path.substr(path.find_last_of("/\\") + 1));
    hold();
}

void trace_printer::after_load(const std::string&, const load_result& r) {
    release();
    if (r.status == load_status::refused) line("load refused");
}

void trace_printer::before_call(const plugin_call&) {
    hold();
}

void trace_printer::before_unload() {
    hold();
}

void trace_printer::after_unload() {
    release();
    line("unload");
}

void trace_printer::after_call(const plugin_call& c) {
    release();
    const std::string name = entry_point_name(c.what);
    switch (c.what) {
    case entry_point::valid:
    case entry_point::init:
        line(name + " -> " + std::to_string(c.result));
        break;
    case entry_point::info:
        line(name + " -> " + quoted_plugin_string(c.text));
        break;
    case entry_point::destroy:
    case entry_point::update_submenu:
        line(name);
        break;
    case entry_point::submenu_up:
        line(name + " " + std::to_string(c.x) + " " + std::to_string(c.y) + " -> " +
             std::to_string(c.result));
        break;
    }
}

void trace_printer::game_input(bool open) {
    line(open ? "GXOpenInput" : "GXCloseInput");
}

// A read or write the store could not do as asked is traced with its reason
// and said on stderr too.
void trace_printer::setting(const setting_event& e) {
    const std::string key = e.key();
    std::string text;
    if (!e.write) {
        text = "read " + key + " -> " + std::to_string(e.value);
        if (!e.reason.empty()) text += " (" + e.reason + ")";
    } else if (e.ok) {
        text = "write " + key + " = " + std::to_string(e.value);
    } else {
        text = "write " + key + " = " + std::to_string(e.value) +
               " failed: " + (e.reason.empty() ? "unknown" : e.reason);
    }
    line(text);
    // Covers a read that fell back for a stated reason, and a failed write even when the store
    // gave no reason.
    if (!e.reason.empty() || (e.write && !e.ok)) report(text);
}

void trace_printer::registration(bool registered, void*) {
    line(registered ? "register" : "unregister");
}

void trace_printer::note(const std::string& text) {
    line(text);
}

// --- the session -------------------------------------------------------------

namespace {
std::atomic<const plugin_session*> live_session{nullptr};
} // namespace

plugin_session::live_claim::live_claim(const plugin_session* session) {
    const plugin_session* none = nullptr;
    if (!live_session.compare_exchange_strong(none, session))
        throw second_session("a second plug-in session while one is live: the platform "
                             "stand-ins' observers are the process's, one session's at a time");
}

plugin_session::live_claim::~live_claim() {
    live_session.store(nullptr);
}

plugin_session::plugin_session(std::FILE* trace)
    : canvas_(PLG_CANVAS_BYTES), context_(PLG_CONTEXT_MIN_SIZE), canvas_bytes_(PLG_CANVAS_BYTES) {
    // Added before anyone else can be, so the trace is written before other listeners react to the
    // same event.
    if (trace != nullptr) {
        trace_ = std::make_unique<trace_printer>(trace);
        listeners_.push_back(trace_.get());
    }
    // The record must hold the canvas pointer and length before the first init hands it over.
    write_context();
    gx_set_observer(platform_observers::game_input, this);
    cl_ext_set_observer(platform_observers::registration, this);
    watch_settings();
}

plugin_session::~plugin_session() {
    // The unload's events come before the observers go.
    library_.unload();
    gx_set_observer(nullptr, nullptr);
    cl_ext_set_observer(nullptr, nullptr);
    if (cl_app* app = cl_current_app()) cl_app_set_observer(app, nullptr, nullptr);
}

// There is no check for duplicates: a listener added twice is told twice. One added during an
// event is still told that event, as tell rereads the list's size.
void plugin_session::add_listener(session_listener* listener) {
    listeners_.push_back(listener);
}

// Removes every entry of this listener. Call it between events: erasing moves later listeners down
// under the index tell is using.
void plugin_session::remove_listener(session_listener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                     listeners_.end());
}

void plugin_session::watch_settings() {
    // With no application object nothing is watched, and this has to be called again once there is
    // one.
    if (cl_app* app = cl_current_app()) cl_app_set_observer(app, platform_observers::profile, this);
}

void plugin_session::trace(const std::string& line) {
    tell([&](session_listener& l) { l.note(line); });
}

void plugin_session::mark_plugin_output(os::plugin_output& printed) {
    if (trace_ != nullptr) trace_->mark_plugin_output(printed);
}

void plugin_session::plugin_code_left() {
    if (trace_ != nullptr) trace_->plugin_code_left();
}

void plugin_session::set_canvas(const std::vector<std::uint8_t>& pixels) {
    // Copied in place, so the pointer in the context record stays good. Input that is too short
    // leaves the rest of the canvas as it was, and any excess is ignored.
    std::copy_n(pixels.begin(), std::min(pixels.size(), canvas_.size()), canvas_.begin());
}

void plugin_session::set_canvas_bytes(std::int32_t bytes) {
    // Only the number in the record changes; the buffer keeps its size, so the plug-in can be
    // handed a length that differs from the real one.
    canvas_bytes_ = bytes;
    write_context();
}

// The record is raw bytes with fields at fixed offsets, so values are copied in with memcpy. What
// goes in for the pixels is the pointer itself, not the pixels, which is why canvas_ must never be
// resized.
void plugin_session::write_context() {
    std::uint8_t* pixels = canvas_.data();
    std::memcpy(context_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &canvas_bytes_,
                sizeof canvas_bytes_);
    std::memcpy(context_.data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
}

// library_ calls this and the five hooks below on the session, which passes each on to its own
// listeners.
void plugin_session::before_load(const std::string& path) {
    tell([&](session_listener& l) { l.before_load(path); });
}

void plugin_session::after_load(const std::string& path, const load_result& r) {
    tell([&](session_listener& l) { l.after_load(path, r); });
}

void plugin_session::before_call(const plugin_call& c) {
    tell([&](session_listener& l) { l.before_call(c); });
}

void plugin_session::after_call(const plugin_call& c) {
    tell([&](session_listener& l) { l.after_call(c); });
}

void plugin_session::before_unload() {
    tell([](session_listener& l) { l.before_unload(); });
}

void plugin_session::after_unload() {
    tell([](session_listener& l) { l.after_unload(); });
}

std::int32_t plugin_session::valid() {
    return library_.valid();
}

std::int32_t plugin_session::init() {
    return init(reinterpret_cast<host_context*>(context_.data()));
}

std::int32_t plugin_session::init(host_context* record) {
    return library_.init(record);
}

const char* plugin_session::info() {
    return library_.info();
}

void plugin_session::destroy() {
    library_.destroy();
}

void plugin_session::paint() {
    library_.update_submenu();
}

// x and y count from the sub-menu's corner: a caller with canvas coordinates first subtracts
// PLG_SUBMENU_X and PLG_SUBMENU_Y, as the random run does.
std::int32_t plugin_session::tap(std::int32_t x, std::int32_t y) {
    return library_.submenu_up(x, y);
}

} // namespace host
