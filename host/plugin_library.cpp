#include "host/plugin_library.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "classlib_module.h"
#include "host/escape.h"
#include "os/os.h"

namespace host {

namespace {

// Calls f, an entry point of the plug-in, turning what it throws into one
// plugin_threw that names the entry point. A thread's cancellation unwinds
// on as it must.
template <class F>
auto call_guarded(entry_point what, F f) {
    try {
        return f();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (const std::exception& e) {
        const char* text = e.what();
        throw plugin_threw(std::string(entry_point_name(what)) + " threw a C++ exception" +
                           (text != nullptr && *text != 0 ? ": " + printable_bytes(text) : ""));
    } catch (...) {
        throw plugin_threw(std::string(entry_point_name(what)) + " threw a C++ exception");
    }
}

#if defined(_WIN32) && defined(__i386__)
// Calls fn as __cdecl, with the stack pointer kept aside in callee-saved
// registers: a callee that pops its arguments (__stdcall) cannot corrupt the
// caller's stack, and popped says how many bytes it took. The stack is
// aligned to 16 bytes at the call, as GCC's code expects.
std::int32_t call_measured(std::int32_t (*fn)(host_context*), host_context* a, std::int32_t& popped) {
    std::int32_t result;
    std::uint32_t at_call, after;
    asm volatile("movl %%esp, %%esi\n\t"
                 "andl $-16, %%esp\n\t"
                 "subl $12, %%esp\n\t"
                 "pushl %[a]\n\t"
                 "movl %%esp, %%edi\n\t"
                 "call *%[fn]\n\t"
                 "movl %%esp, %%edx\n\t"
                 "movl %%esi, %%esp\n\t"
                 : "=a"(result), "=d"(after), "=&D"(at_call)
                 : [fn] "r"(fn), [a] "r"(a)
                 : "ecx", "esi", "memory", "cc");
    popped = std::int32_t(after - at_call);
    return result;
}
std::int32_t call_measured(std::int32_t (*fn)(std::int32_t, std::int32_t), std::int32_t x,
                           std::int32_t y, std::int32_t& popped) {
    std::int32_t result;
    std::uint32_t at_call, after;
    asm volatile("movl %%esp, %%esi\n\t"
                 "andl $-16, %%esp\n\t"
                 "subl $8, %%esp\n\t"
                 "pushl %[y]\n\t"
                 "pushl %[x]\n\t"
                 "movl %%esp, %%edi\n\t"
                 "call *%[fn]\n\t"
                 "movl %%esp, %%edx\n\t"
                 "movl %%esi, %%esp\n\t"
                 : "=a"(result), "=d"(after), "=&D"(at_call)
                 : [fn] "r"(fn), [x] "r"(x), [y] "r"(y)
                 : "ecx", "esi", "memory", "cc");
    popped = std::int32_t(after - at_call);
    return result;
}
#else
std::int32_t call_measured(std::int32_t (*fn)(host_context*), host_context* a, std::int32_t&) {
    return fn(a);
}
std::int32_t call_measured(std::int32_t (*fn)(std::int32_t, std::int32_t), std::int32_t x,
                           std::int32_t y, std::int32_t&) {
    return fn(x, y);
}
#endif

} // namespace

std::string entry_point_count_text(std::size_t count) {
    static const char* const words[] = {"no",    "one",   "two",  "three", "four",   "five",  "six",
                                        "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    return count < std::size(words) ? words[count] : std::to_string(count);
}

load_result plugin_library::load(const std::string& path) {
    unload();
    if (listener_ != nullptr) listener_->before_load(path);
    load_result r;
    const int refused_before = cl_ext_refused_count();
    const os::loaded_library library = os::load_library(path);
    if (library.handle == nullptr) {
        r.status = library.refused ? load_status::refused : load_status::cannot_load;
        r.error = library.error;
    } else {
        plugin_entry_points api;
        entry_point_lookup lacks = look_up_entry_points(table_, [&](const entry_point_slot& e) {
            void* symbol = os::find_symbol(library.handle, e.name);
            if (symbol != nullptr) e.store(api, symbol);
            return symbol != nullptr;
        });
        r.missing = std::move(lacks.missing);
        r.absent = std::move(lacks.absent);
        if (!r.missing.empty()) {
            r.status = load_status::cannot_load;
            r.error = "missing entry point";
            for (std::size_t i = 0; i < r.missing.size(); ++i)
                r.error += (i == 0 ? " " : ", ") + r.missing[i];
            os::unload_library(library.handle);
        } else if (!os::loader_reports_refusal && cl_ext_refused_count() != refused_before) {
            // An ELF module cannot refuse its load: the class library turned
            // its registration away, so a host does not keep it. (A PE DLL
            // refuses through its entry point, and LoadLibrary fails.)
            r.status = load_status::refused;
            os::unload_library(library.handle);
        } else {
            r.status = load_status::loaded;
            handle_ = library.handle;
            api_ = api;
        }
    }
    if (listener_ != nullptr) listener_->after_load(path, r);
    return r;
}

void plugin_library::unload() {
    // Makes a second unload harmless and spares the listener an event without a library.
    if (handle_ == nullptr) return;
    if (listener_ != nullptr) listener_->before_unload();
    os::unload_library(handle_);
    handle_ = nullptr;
    // The old addresses point into a library that has been released.
    api_ = {};
    if (listener_ != nullptr) listener_->after_unload();
}

std::int32_t plugin_library::valid() {
    plugin_call c{entry_point::valid};
    before(c);
    c.result = call_guarded(c.what, [&] { return api_.valid(); });
    // Skipped when the plug-in throws, since plugin_threw leaves the method first.
    after(c);
    return c.result;
}

std::int32_t plugin_library::init(host_context* context) {
    plugin_call c{entry_point::init};
    c.context = context;
    before(c);
    c.result = call_guarded(c.what, [&] { return call_measured(api_.init, context, c.popped); });
    after(c);
    return c.result;
}

const char* plugin_library::info() {
    plugin_call c{entry_point::info};
    before(c);
    c.text = call_guarded(c.what, [&] { return api_.info(); });
    after(c);
    // The plug-in's own pointer, not a copy, so text inside the library does not outlive unload.
    return c.text;
}

void plugin_library::destroy() {
    const plugin_call c{entry_point::destroy};
    before(c);
    call_guarded(c.what, [&] { api_.destroy(); });
    after(c);
}

void plugin_library::update_submenu() {
    const plugin_call c{entry_point::update_submenu};
    before(c);
    call_guarded(c.what, [&] { api_.update_submenu(); });
    after(c);
}

std::int32_t plugin_library::submenu_up(std::int32_t x, std::int32_t y) {
    plugin_call c{entry_point::submenu_up};
    c.x = x;
    c.y = y;
    before(c);
    c.result = call_guarded(c.what, [&] { return call_measured(api_.submenu_up, x, y, c.popped); });
    after(c);
    return c.result;
}

} // namespace host
