#include "host/session.h"

#include <algorithm>
#include <cstring>

#include "classlib_app.h"
#include "host/escape.h"
#include "classlib_module.h"
#include "gx.h"
#include "os/os.h"

namespace {

std::string utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char16_t* p = text; *p != 0; ++p) {
        char32_t c = *p;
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

void on_game_input(gx_call call, void* user) {
    static_cast<plugin_session*>(user)->trace(call == gx_call_open ? "GXOpenInput"
                                                                   : "GXCloseInput");
}

// A read or write the store could not do as asked is traced with its reason
// and said on stderr too, where a person running plghost looks for errors.
void on_profile(const cl_profile_event* e, void* user) {
    const std::string key = utf8(e->section) + "/" + utf8(e->entry);
    const std::string reason = e->reason != nullptr ? e->reason : "";
    auto* session = static_cast<plugin_session*>(user);
    std::string line;
    if (!e->is_write) {
        line = "read " + key + " -> " + std::to_string(e->value);
        if (!reason.empty()) line += " (" + reason + ")";
    } else if (e->ok) {
        line = "write " + key + " = " + std::to_string(e->value);
    } else {
        line = "write " + key + " = " + std::to_string(e->value) +
               " failed: " + (reason.empty() ? "unknown" : reason);
    }
    session->trace(line);
    if (!reason.empty() || (e->is_write && !e->ok)) session->report(line);
}

void on_registration(int registered, void*, void* user) {
    static_cast<plugin_session*>(user)->trace(registered ? "register" : "unregister");
}

} // namespace

plugin_session::plugin_session(std::FILE* trace)
    : trace_(trace), canvas_(PLG_CANVAS_BYTES), context_(PLG_CONTEXT_MIN_SIZE),
      canvas_bytes_(PLG_CANVAS_BYTES) {
    write_context();
    gx_set_observer(on_game_input, this);
    cl_ext_set_observer(on_registration, this);
    if (cl_app* app = cl_current_app()) cl_app_set_observer(app, on_profile, this);
}

plugin_session::~plugin_session() {
    // The trace of the unload comes before the observers go.
    library_.unload();
    gx_set_observer(nullptr, nullptr);
    cl_ext_set_observer(nullptr, nullptr);
    if (cl_app* app = cl_current_app()) cl_app_set_observer(app, nullptr, nullptr);
}

// Each line escaped as a whole (the plug-in's strings in it are already, and
// stay as they are): a path or a store's message with a newline in it
// cannot make a line of its own.
void plugin_session::trace(const std::string& line) {
    if (trace_ == nullptr) return;
    std::fputs(printable_bytes(line).c_str(), trace_);
    std::fputc('\n', trace_);
    std::fflush(trace_);
}

void plugin_session::report(const std::string& line) {
    if (trace_ == nullptr) return;
    std::fprintf(stderr, "plghost: %s\n", printable_bytes(line).c_str());
}

void plugin_session::set_canvas(const std::vector<std::uint8_t>& pixels) {
    std::copy_n(pixels.begin(), std::min(pixels.size(), canvas_.size()), canvas_.begin());
}

void plugin_session::set_canvas_bytes(std::int32_t bytes) {
    canvas_bytes_ = bytes;
    write_context();
}

void plugin_session::write_context() {
    std::uint8_t* pixels = canvas_.data();
    std::memcpy(context_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &canvas_bytes_,
                sizeof canvas_bytes_);
    std::memcpy(context_.data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
}

void plugin_session::before_load(const std::string& path) {
    trace("load " + path.substr(path.find_last_of("/\\") + 1));
}

void plugin_session::after_load(const std::string&, const load_result& r) {
    if (r.status == load_status::refused) trace("load refused");
}

void plugin_session::after_unload() {
    trace("unload");
}

void plugin_session::after_call(const plugin_call& c) {
    const std::string name = entry_point_name(c.what);
    switch (c.what) {
    case entry_point::valid:
    case entry_point::init:
        trace(name + " -> " + std::to_string(c.result));
        break;
    case entry_point::info:
        trace(name + " -> " + quoted_plugin_string(c.text));
        break;
    case entry_point::destroy:
    case entry_point::update_submenu:
        trace(name);
        break;
    case entry_point::submenu_up:
        trace(name + " " + std::to_string(c.x) + " " + std::to_string(c.y) + " -> " +
              std::to_string(c.result));
        break;
    }
}

std::int32_t plugin_session::valid() {
    return library_.valid();
}

std::int32_t plugin_session::init() {
    return library_.init(reinterpret_cast<host_context*>(context_.data()));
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

std::int32_t plugin_session::tap(std::int32_t x, std::int32_t y) {
    return library_.submenu_up(x, y);
}
