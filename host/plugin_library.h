// One plug-in of the host interface, loaded by path: its six entry points
// resolved by name, every call into it made through here, and a listener told
// before and after each load, call and unload. plghost run and demo, and every
// check of plghost validate, load plug-ins through this one type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "plg.h"

struct plugin_entry_points {
    plg_valid_fn valid = nullptr;
    plg_init_fn init = nullptr;
    plg_info_fn info = nullptr;
    plg_destroy_fn destroy = nullptr;
    plg_update_submenu_fn update_submenu = nullptr;
    plg_submenu_up_fn submenu_up = nullptr;
};

// The entry points, in the order the host interface lists them.
enum class entry_point { valid, init, info, destroy, update_submenu, submenu_up };
inline constexpr std::size_t entry_point_count = 6;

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

// Each entry point's name and the slot its address goes to: the one list of
// them, which the loader, the trace and the validator's export checks read.
// Adding an entry point is a kind, a field and a row.
struct entry_point_slot {
    entry_point kind;
    const char* name;
    void (*store)(plugin_entry_points& api, void* symbol);
};
inline constexpr std::array<entry_point_slot, entry_point_count> entry_point_table = {{
    {entry_point::valid, "plg_valid", detail::store_entry<&plugin_entry_points::valid>},
    {entry_point::init, "plg_init", detail::store_entry<&plugin_entry_points::init>},
    {entry_point::info, "plg_info", detail::store_entry<&plugin_entry_points::info>},
    {entry_point::destroy, "plg_destroy", detail::store_entry<&plugin_entry_points::destroy>},
    {entry_point::update_submenu, "plg_update_submenu",
     detail::store_entry<&plugin_entry_points::update_submenu>},
    {entry_point::submenu_up, "plg_submenu_up",
     detail::store_entry<&plugin_entry_points::submenu_up>},
}};
static_assert(sizeof(plugin_entry_points) == entry_point_count * sizeof(void (*)()),
              "a slot of plugin_entry_points without its row in entry_point_table");
static_assert(
    [] {
        for (std::size_t i = 0; i < entry_point_table.size(); ++i)
            if (entry_point_table[i].kind != entry_point(i)) return false;
        return true;
    }(),
    "entry_point_table's rows are in the order of entry_point, so that a kind finds its row");

// "plg_valid", ... : the entry point's name.
constexpr const char* entry_point_name(entry_point kind) {
    return entry_point_table[static_cast<std::size_t>(kind)].name;
}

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
    // The entry points not found, in table order (cannot_load only).
    std::vector<std::string> missing;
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
    explicit plugin_library(plugin_listener* listener = nullptr) : listener_(listener) {}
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
    void* handle_ = nullptr;
    plugin_entry_points api_;
};
