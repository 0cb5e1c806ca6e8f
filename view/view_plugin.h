// The one place where plghost view meets the host's plug-in session: load and
// unload by path, the calls it makes, the canvas, and the trace, which goes to
// stdout exactly as plghost run prints it and to a listener of the view's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

class plugin_session;

class view_plugin {
  public:
    using line_listener = std::function<void(const std::string& line)>;
    enum class load_result { loaded, refused, failed };

    explicit view_plugin(line_listener on_line);
    ~view_plugin();
    view_plugin(const view_plugin&) = delete;
    view_plugin& operator=(const view_plugin&) = delete;

    // error holds the loader's reason when the result is failed.
    load_result load(const std::string& path, std::string& error);
    void unload();
    bool loaded() const;

    std::int32_t valid();
    std::int32_t init();
    const char* info();
    void paint();
    std::int32_t tap(std::int32_t x, std::int32_t y);

    // The host's canvas, a 240 x 1050 DIB, bottom row first.
    const std::vector<std::uint8_t>& canvas() const;
    void set_canvas(const std::vector<std::uint8_t>& dib);

  private:
    static ssize_t write_trace(void* self, const char* bytes, std::size_t size);

    line_listener on_line_;
    std::string partial_; // a trace line not yet ended
    std::FILE* trace_ = nullptr;
    std::unique_ptr<plugin_session> session_;
};
