// One plug-in of the host interface, loaded by path: its entry points
// resolved by name, every call into it made through here, and a listener told
// before and after each load, call and unload. plghost run and demo, and every
// check of plghost validate, load plug-ins through this one type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "plg.h"

namespace host {

// One slot per entry point of plg.h's list, named as the list names it.
struct plugin_entry_points {
#define PLG_ENTRY_SLOT(name, minor) plg_##name##_fn name = nullptr;
    PLG_ENTRY_POINTS(PLG_ENTRY_SLOT)
#undef PLG_ENTRY_SLOT
};

// The entry points, in the order the host interface lists them.
enum class entry_point {
#define PLG_ENTRY_KIND(name, minor) name,
    PLG_ENTRY_POINTS(PLG_ENTRY_KIND)
#undef PLG_ENTRY_KIND
};

namespace detail {
// Symbols come back as data addresses; entry points are function addresses of
// the same width on every platform this host runs on.
template <auto field>
void store_entry(plugin_entry_points& api, void* symbol) {
    auto& slot = api.*field;
    static_assert(sizeof slot == sizeof symbol);
    std::memcpy(&slot, &symbol, sizeof symbol);
}
} // namespace detail

// Each entry point's name, the interface version that added it and the slot
// its address goes to, made from plg.h's list: the loader, the trace and the
// validator's export checks read it. Adding an entry point is its
// declaration, its type and its row in plg.h; the switches over
// entry_point without a default then ask for its trace line, and a call of
// it is a method below.
struct entry_point_slot {
    entry_point kind;
    const char* name;
    // The minor version of the interface that added it. Those of the major
    // version's first (0) every plug-in has; a later one is optional: a
    // plug-in built against an older minor version lacks it, and is loaded
    // without it.
    int since_minor;
    void (*store)(plugin_entry_points& api, void* symbol);

    constexpr bool required() const { return since_minor == 0; }
};
inline constexpr auto entry_point_table = std::to_array<entry_point_slot>({
#define PLG_ENTRY_ROW(name, minor)                                                                 \
    {entry_point::name, "plg_" #name, minor, detail::store_entry<&plugin_entry_points::name>},
    PLG_ENTRY_POINTS(PLG_ENTRY_ROW)
#undef PLG_ENTRY_ROW
});
inline constexpr std::size_t entry_point_count = entry_point_table.size();

// "plg_valid", ... : the entry point's name.
constexpr const char* entry_point_name(entry_point kind) {
    return entry_point_table[static_cast<std::size_t>(kind)].name;
}

// What a plug-in lacks of a table of entry points, told by found(row), which
// is true when the plug-in has that row's entry point: a required row not
// found is missing (no host can load it), an optional one absent. Each in
// table order.
struct entry_point_lookup {
    std::vector<std::string> missing, absent;
};
template <class Found>
entry_point_lookup look_up_entry_points(std::span<const entry_point_slot> table, Found found) {
    entry_point_lookup r;
    for (const entry_point_slot& e : table)
        if (!found(e)) (e.required() ? r.missing : r.absent).push_back(e.name);
    return r;
}

// "six": a count of entry points as the messages say it (digits past twelve).
std::string entry_point_count_text(std::size_t count = entry_point_count);

enum class load_status {
    loaded,
    // The plug-in asked the class library to register and was refused (on
    // ELF), or its DLL entry point refused the load (on PE). It is unloaded.
    refused,
    // The loader could not load it, or an entry point is missing.
    cannot_load,
};

struct load_result {
    load_status status = load_status::cannot_load;
    // Why it cannot be loaded; empty otherwise.
    std::string error;
    // The required entry points not found, in table order (cannot_load only).
    std::vector<std::string> missing;
    // The optional ones not found (loaded without them), in table order.
    std::vector<std::string> absent;
};

// What a call throws when the plug-in lets an exception out of an entry
// point: what() is one line, "plg_valid threw a C++ exception: TEXT", the
// exception's own text escaped (printable_bytes). The call did not return;
// the plug-in stays loaded.
class plugin_threw : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What is being called, with its arguments and, after the call, its result.
struct plugin_call {
    entry_point what;
    host_context* context = nullptr; // init
    std::int32_t x = 0, y = 0;       // submenu_up
    std::int32_t result = 0;         // valid, init, submenu_up: after the call
    const char* text = nullptr;      // info: after the call
    // init, submenu_up in a 32-bit Windows build: the bytes of arguments the
    // entry point took off the stack itself (a __stdcall function), which
    // the host, calling __cdecl, puts back; 0 elsewhere.
    std::int32_t popped = 0;
};

// Hooks around everything a plugin_library does; each does nothing unless
// overridden. The trace of plghost run and the validator's harness are two.
class plugin_listener {
  public:
    virtual ~plugin_listener() = default;
    virtual void before_load(const std::string& /*path*/) {}
    virtual void after_load(const std::string& /*path*/, const load_result&) {}
    virtual void before_call(const plugin_call&) {}
    virtual void after_call(const plugin_call&) {}
    virtual void before_unload() {}
    virtual void after_unload() {}
};

class plugin_library {
  public:
    // Resolving the entry points of table: the host interface's, unless a
    // test gives rows of its own.
    explicit plugin_library(plugin_listener* listener = nullptr,
                            std::span<const entry_point_slot> table = entry_point_table)
        : listener_(listener), table_(table) {}
    ~plugin_library() { unload(); }
    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;

    void set_listener(plugin_listener* listener) { listener_ = listener; }

    // Unloads what is loaded, then loads the plug-in at path. Anything but
    // loaded leaves nothing loaded.
    load_result load(const std::string& path);
    // Nothing happens when nothing is loaded.
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    // The loader's handle of the loaded plug-in, or null.
    void* handle() const { return handle_; }
    const plugin_entry_points& entry_points() const { return api_; }

    // The calls, each told to the listener before and after. Only while loaded.
    std::int32_t valid();
    std::int32_t init(host_context* context);
    const char* info();
    void destroy();
    void update_submenu();
    std::int32_t submenu_up(std::int32_t x, std::int32_t y);

  private:
    void before(const plugin_call& c) {
        if (listener_ != nullptr) listener_->before_call(c);
    }
    void after(const plugin_call& c) {
        if (listener_ != nullptr) listener_->after_call(c);
    }

    plugin_listener* listener_;
    std::span<const entry_point_slot> table_;
    void* handle_ = nullptr;
    plugin_entry_points api_;
};

} // namespace host
