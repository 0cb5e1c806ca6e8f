/*
 * Forwards the view's calls to one plug-in session and taps the trace that session writes. Trace
 * text goes through a custom stdio stream into write_trace, which copies it to stdout and cuts it
 * into lines for the listener. The stream must outlive the session.
 */
#include "view/view_plugin.h"

#include <cstdio>
#include <stdexcept>

#include "host/session.h"

view_plugin::view_plugin(line_listener on_line) : on_line_(std::move(on_line)) {
    // The session writes its trace to a stream; this one hands each line on.
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* bytes, std::size_t size) -> ssize_t {
        return write_trace(self, bytes, size);
    };
    trace_ = fopencookie(this, "w", io);
    if (trace_ == nullptr) throw std::runtime_error("cannot open the trace stream");
    session_ = std::make_unique<plugin_session>(trace_);
}

view_plugin::~view_plugin() {
    // The session goes first because it holds trace_; fclose then flushes what is still buffered
    // through write_trace, while partial_ and on_line_ still exist.
    session_.reset();
    std::fclose(trace_);
}

ssize_t view_plugin::write_trace(void* cookie, const char* bytes, std::size_t size) {
    auto* self = static_cast<view_plugin*>(cookie);
    std::fwrite(bytes, 1, size, stdout);
    std::fflush(stdout);
    self->partial_.append(bytes, size);
    // Chunks need not end at line ends: "ab\ncd" hands on "ab" and keeps "cd" until its newline
    // arrives.
    for (std::size_t end; (end = self->partial_.find('\n')) != std::string::npos;) {
        const std::string line = self->partial_.substr(0, end);
        self->partial_.erase(0, end + 1);
        if (self->on_line_) self->on_line_(line);
    }
    return ssize_t(size);
}

view_plugin::load_result view_plugin::load(const std::string& path, std::string& error) {
    // The :: is needed: inside the class, load_result names the view's own enum.
    const ::load_result r = session_->load(path);
    error = r.error;
    switch (r.status) {
    case load_status::loaded:
        return load_result::loaded;
    case load_status::refused:
        return load_result::refused;
    case load_status::cannot_load:
        break;
    }
    return load_result::failed;
}

void view_plugin::unload() {
    session_->unload();
}
bool view_plugin::loaded() const {
    return session_->loaded();
}
std::int32_t view_plugin::valid() {
    return session_->valid();
}
std::int32_t view_plugin::init() {
    return session_->init();
}
const char* view_plugin::info() {
    return session_->info();
}
void view_plugin::paint() {
    session_->paint();
}
std::int32_t view_plugin::tap(std::int32_t x, std::int32_t y) {
    return session_->tap(x, y);
}
const std::vector<std::uint8_t>& view_plugin::canvas() const {
    return session_->canvas();
}
void view_plugin::set_canvas(const std::vector<std::uint8_t>& dib) {
    session_->set_canvas(dib);
}
