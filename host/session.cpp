#include "session.h"

#include <algorithm>
#include <cstring>

#include "classlib_app.h"
#include "classlib_module.h"
#include "gx.h"
#include "os.h"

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
    static_cast<host_session*>(user)->trace(call == gx_call_open ? "GXOpenInput" : "GXCloseInput");
}

// A read or write the store could not do as asked is traced with its reason
// and said on stderr too, where a person running plghost looks for errors.
void on_profile(const cl_profile_event* e, void* user) {
    const std::string key = utf8(e->section) + "/" + utf8(e->entry);
    const std::string reason = e->reason != nullptr ? e->reason : "";
    auto* session = static_cast<host_session*>(user);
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
    static_cast<host_session*>(user)->trace(registered ? "register" : "unregister");
}

// Symbols come back as data addresses; entry points are function addresses of
// the same width on every platform this host runs on.
template <class F>
void set_entry(F& slot, void* symbol) {
    static_assert(sizeof slot == sizeof symbol);
    std::memcpy(&slot, &symbol, sizeof symbol);
}

// A printable, quoted form of a plug-in's 8-bit string, cut at max bytes.
std::string quote_plugin_string(const char* text, std::size_t max = 255) {
    if (text == nullptr) return "null";
    std::string out = "\"";
    std::size_t n = 0;
    for (; n < max && text[n] != 0; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
    if (n == max && text[n] != 0) out += "...";
    return out;
}

} // namespace

bool resolve_entry_points(void* library, plugin_entry_points& api, std::string& missing) {
    void* symbols[entry_point_count];
    for (int i = 0; i < entry_point_count; ++i) {
        symbols[i] = os::find_symbol(library, entry_point_names[i]);
        if (symbols[i] == nullptr) {
            missing = entry_point_names[i];
            return false;
        }
    }
    set_entry(api.valid, symbols[0]);
    set_entry(api.init, symbols[1]);
    set_entry(api.info, symbols[2]);
    set_entry(api.destroy, symbols[3]);
    set_entry(api.update_submenu, symbols[4]);
    set_entry(api.submenu_up, symbols[5]);
    return true;
}

host_session::host_session(std::FILE* trace)
    : trace_(trace), canvas_(PLG_CANVAS_BYTES), context_(PLG_CONTEXT_MIN_SIZE),
      canvas_bytes_(PLG_CANVAS_BYTES) {
    write_context();
    gx_set_observer(on_game_input, this);
    cl_ext_set_observer(on_registration, this);
    if (cl_app* app = cl_current_app()) cl_app_set_observer(app, on_profile, this);
}

host_session::~host_session() {
    unload();
    gx_set_observer(nullptr, nullptr);
    cl_ext_set_observer(nullptr, nullptr);
    if (cl_app* app = cl_current_app()) cl_app_set_observer(app, nullptr, nullptr);
}

void host_session::trace(const std::string& line) {
    if (trace_ == nullptr) return;
    std::fputs(line.c_str(), trace_);
    std::fputc('\n', trace_);
    std::fflush(trace_);
}

void host_session::report(const std::string& line) {
    if (trace_ == nullptr) return;
    std::fprintf(stderr, "plghost: %s\n", line.c_str());
}

void host_session::set_canvas(const std::vector<std::uint8_t>& pixels) {
    std::copy_n(pixels.begin(), std::min(pixels.size(), canvas_.size()), canvas_.begin());
}

void host_session::set_canvas_bytes(std::int32_t bytes) {
    canvas_bytes_ = bytes;
    write_context();
}

void host_session::write_context() {
    std::uint8_t* pixels = canvas_.data();
    std::memcpy(context_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &canvas_bytes_,
                sizeof canvas_bytes_);
    std::memcpy(context_.data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
}

load_status host_session::load(const std::string& path, std::string& error) {
    unload();
    error.clear();
    trace("load " + path.substr(path.find_last_of("/\\") + 1));
    const int registered_before = cl_ext_registered_count();
    void* library = os::load_library(path, error);
    if (library == nullptr) {
        if (error.empty()) {
            // The loader ran the module's entry point, and it refused.
            trace("load refused");
            return load_status::refused;
        }
        return load_status::failed;
    }
    plugin_entry_points api;
    std::string missing;
    if (!resolve_entry_points(library, api, missing)) {
        error = "missing entry point " + missing;
        os::unload_library(library);
        return load_status::failed;
    }
    if (cl_ext_registered_count() <= registered_before) {
        // An ELF module cannot refuse its load; it stays unregistered instead.
        trace("load refused");
        os::unload_library(library);
        return load_status::refused;
    }
    library_ = library;
    api_ = api;
    return load_status::loaded;
}

void host_session::unload() {
    if (library_ == nullptr) return;
    os::unload_library(library_);
    library_ = nullptr;
    api_ = {};
    trace("unload");
}

std::int32_t host_session::valid() {
    const std::int32_t result = api_.valid();
    trace("plg_valid -> " + std::to_string(result));
    return result;
}

std::int32_t host_session::init() {
    const std::int32_t result = api_.init(reinterpret_cast<host_context*>(context_.data()));
    trace("plg_init -> " + std::to_string(result));
    return result;
}

const char* host_session::info() {
    const char* result = api_.info();
    trace("plg_info -> " + quote_plugin_string(result));
    return result;
}

void host_session::destroy() {
    api_.destroy();
    trace("plg_destroy");
}

void host_session::paint() {
    api_.update_submenu();
    trace("plg_update_submenu");
}

std::int32_t host_session::tap(std::int32_t x, std::int32_t y) {
    const std::int32_t result = api_.submenu_up(x, y);
    trace("plg_submenu_up " + std::to_string(x) + " " + std::to_string(y) + " -> " +
          std::to_string(result));
    return result;
}
