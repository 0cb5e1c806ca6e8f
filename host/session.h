// One plug-in, loaded by path, driven the way the host application drives it,
// with every call and every platform event it causes written to a trace.
#pragma once

#include <cstdint>
#include <cstdio>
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

// The entry points' names, in the order the host interface lists them.
inline constexpr const char* entry_point_names[] = {
    "plg_valid", "plg_init", "plg_info", "plg_destroy", "plg_update_submenu", "plg_submenu_up",
};
inline constexpr int entry_point_count = 6;

// Resolves every entry point of library by name; on failure names the first
// one missing.
bool resolve_entry_points(void* library, plugin_entry_points& api, std::string& missing);

enum class load_status { loaded, refused, failed };

class host_session {
  public:
    // Events go to trace, one line each; null keeps them quiet.
    explicit host_session(std::FILE* trace);
    ~host_session();
    host_session(const host_session&) = delete;
    host_session& operator=(const host_session&) = delete;

    // The canvas as the host keeps it: a 240 x 1050 DIB. Its buffer stays put
    // for the session's lifetime; the context record points at it.
    const std::vector<std::uint8_t>& canvas() const { return canvas_; }
    // Copies pixels (PLG_CANVAS_BYTES of them) into the canvas.
    void set_canvas(const std::vector<std::uint8_t>& pixels);
    // The value handed to the plug-in as canvas_bytes (the real length unless
    // changed).
    void set_canvas_bytes(std::int32_t bytes);

    // Loads the plug-in and resolves its entry points. A plug-in whose
    // registration the class library refused is unloaded again (refused).
    load_status load(const std::string& path, std::string& error);
    void unload();
    bool loaded() const { return library_ != nullptr; }
    const plugin_entry_points& entry_points() const { return api_; }

    std::int32_t valid();
    std::int32_t init();
    const char* info();
    void destroy();
    void paint();
    std::int32_t tap(std::int32_t x, std::int32_t y);

    void trace(const std::string& line);
    // A failure worth a person's notice, as one line on stderr ("plghost: "
    // and the line); quiet like the trace when there is no trace.
    void report(const std::string& line);

  private:
    void write_context();

    std::FILE* trace_;
    void* library_ = nullptr;
    plugin_entry_points api_;
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> context_;
    std::int32_t canvas_bytes_;
};
