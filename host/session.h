// One plug-in, loaded by path, driven the way the host application drives it,
// with every call and every platform event it causes written to a trace: the
// trace listens to the plug-in library and to the platform stand-ins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plg.h"
#include "host/plugin_library.h"

class plugin_session : private plugin_listener {
  public:
    // Events go to trace, one line each; null keeps them quiet.
    explicit plugin_session(std::FILE* trace);
    ~plugin_session();
    plugin_session(const plugin_session&) = delete;
    plugin_session& operator=(const plugin_session&) = delete;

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
    void before_load(const std::string& path) override;
    void after_load(const std::string& path, const load_result& r) override;
    void after_call(const plugin_call& c) override;
    void after_unload() override;

    std::FILE* trace_;
    plugin_library library_{this};
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> context_;
    std::int32_t canvas_bytes_;
};
