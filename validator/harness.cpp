#include "validator/harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "classlib_app.h"
#include "host/sample_canvas.h"

namespace validate {

const char* verdict_name(verdict v) {
    switch (v) {
    case verdict::pass:
        return "PASS";
    case verdict::skip:
        return "SKIP";
    case verdict::warn:
        return "WARN";
    case verdict::fail:
        return "FAIL";
    case verdict::crash:
        return "CRASH";
    case verdict::timeout:
        return "TIMEOUT";
    }
    return "?";
}

bool verdict_passes(verdict v, bool strict) {
    return v == verdict::pass || v == verdict::skip || (v == verdict::warn && !strict);
}

verdict verdict_from_name(const std::string& name) {
    for (verdict v : {verdict::pass, verdict::skip, verdict::warn, verdict::fail, verdict::crash,
                      verdict::timeout})
        if (name == verdict_name(v)) return v;
    return verdict::fail;
}

std::string report_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == 0)
            out += "\\0";
        else
            out += c;
    }
    return out;
}

std::string report_unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
    }
    return out;
}

namespace {

bool notes_on = true;

void note(const char* kind, const std::string& what) {
    if (!notes_on) return;
    std::FILE* out = report_stream();
    std::fputs(report_prefix, out);
    std::fputs(kind, out);
    const std::string line = report_escape(what);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace

std::FILE* report_stream() {
    // Run by hand, a check reports on stdout.
    static std::FILE* const stream = [] {
        std::FILE* channel = os::report_channel();
        return channel != nullptr ? channel : stdout;
    }();
    return stream;
}

void keep_notes(bool on) {
    notes_on = on;
}

void note_step(const std::string& what) {
    note("step ", what);
}
void note_call(const std::string& what) {
    note("call ", what);
}

std::uint64_t rng::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

constexpr std::uint8_t slack_byte(std::size_t i) {
    return std::uint8_t(0xA5 ^ (i * 7));
}

} // namespace

guarded_memory::guarded_memory(std::size_t size, bool against_end) {
    if (!os::guarded_alloc(size, against_end, block_)) {
        std::fprintf(stderr, "plghost: cannot map %zu bytes between guard pages\n", size);
        std::abort();
    }
    for (std::size_t i = 0; i < block_.body_size; ++i) block_.body[i] = slack_byte(i);
    std::memset(block_.data, 0, size);
}

guarded_memory::~guarded_memory() {
    os::guarded_free(block_);
}

bool guarded_memory::slack_intact() const {
    const std::size_t start = std::size_t(block_.data - block_.body);
    for (std::size_t i = 0; i < start; ++i)
        if (block_.body[i] != slack_byte(i)) return false;
    for (std::size_t i = start + block_.size; i < block_.body_size; ++i)
        if (block_.body[i] != slack_byte(i)) return false;
    return true;
}

void guarded_memory::protect(bool accessible) {
    os::guarded_protect(block_, accessible);
}

surface::surface(bool canvas_against_end, std::size_t canvas_size)
    : record_(PLG_CONTEXT_MIN_SIZE, true), canvas_(canvas_size, canvas_against_end) {
    write_record();
}

void surface::write_record() {
    std::uint8_t* pixels = canvas_.data();
    const auto bytes = std::int32_t(canvas_.size());
    std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
    std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
    expected_.assign(record_.data(), record_.data() + record_.size());
}

void surface::set_length(std::int32_t bytes) {
    std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
    expected_.assign(record_.data(), record_.data() + record_.size());
}

std::vector<std::uint8_t> surface::pixels() const {
    return {canvas_.data(), canvas_.data() + canvas_.size()};
}

void surface::set_pixels(const std::vector<std::uint8_t>& pixels) {
    std::memcpy(canvas_.data(), pixels.data(), std::min(pixels.size(), canvas_.size()));
}

std::string surface::damage() const {
    for (std::size_t i = 0; i < expected_.size(); ++i)
        if (record_.data()[i] != expected_[i])
            return "context record byte " + std::to_string(i) + " changed";
    if (!record_.slack_intact()) return "memory beside the context record changed";
    if (!canvas_.slack_intact()) return "memory beside the canvas changed";
    return {};
}

void surface::protect(bool accessible) {
    record_.protect(accessible);
    canvas_.protect(accessible);
}

const std::vector<std::uint8_t>& sample_pixels() {
    static const std::vector<std::uint8_t> pixels = sample_canvas();
    return pixels;
}

std::vector<std::uint8_t> random_pixels(std::uint64_t seed) {
    std::vector<std::uint8_t> pixels(PLG_CANVAS_BYTES);
    rng r(seed);
    for (std::size_t i = 0; i < pixels.size(); i += 8) {
        const std::uint64_t v = r.next();
        for (std::size_t k = 0; k < 8 && i + k < pixels.size(); ++k)
            pixels[i + k] = std::uint8_t(v >> (8 * k));
    }
    return pixels;
}

long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      std::size_t from) {
    const std::size_t n = std::min(a.size(), b.size());
    if (from < n && std::memcmp(a.data() + from, b.data() + from, n - from) != 0) {
        for (std::size_t i = from; i < n; ++i)
            if (a[i] != b[i]) return long(i);
    }
    return a.size() == b.size() || from >= n ? -1 : long(n);
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

info_text read_info(const char* address) {
    info_text t;
    t.address = address;
    if (address == nullptr) {
        t.error = "plg_info returned null";
        return t;
    }
    // Only bytes known to be readable are looked at, one by one up to the
    // NUL, a step at a time: most names end within the first.
    constexpr std::size_t step = 256;
    for (std::size_t at = 0; at < info_text_limit; at += step) {
        const std::size_t readable = os::readable_bytes(address + at, step);
        for (std::size_t i = 0; i < readable; ++i) {
            if (address[at + i] == 0) return t;
            t.text += address[at + i];
        }
        if (readable < step) {
            t.error = "plg_info's string runs into unreadable memory after " +
                      std::to_string(at + readable) + " bytes without a terminator";
            return t;
        }
    }
    t.error =
        "plg_info's string has no terminator within " + std::to_string(info_text_limit) + " bytes";
    return t;
}

namespace {

// Once a plug-in has run in this process, what fails in the harness may be
// its doing.
bool plugin_was_loaded = false;

} // namespace

harness::harness(std::string plugin_path)
    : plugin_(std::move(plugin_path)), main_(std::make_unique<surface>()) {
    dir_ = os::make_temp_dir("validate");
    if (dir_.empty()) {
        const std::string why = std::strerror(errno);
        if (plugin_was_loaded)
            throw harness_broken("the plug-in made the temporary folder unusable: " + why);
        std::fprintf(stderr, "plghost: cannot make a temporary folder: %s\n", why.c_str());
        std::abort();
    }
    session_.add_listener(this);
    settings_ = new_settings_place(dir_);
    install_settings(settings_);
}

harness::~harness() {
    unload();
    session_.remove_listener(this);
    cl_app_uninstall();
    remove_settings_place(settings_);
    std::error_code ec;
    // Read-only entries inside are made writable first, so that they go too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
}

void harness::install_settings(const std::string& place) {
    cl_app* app = install_settings_at(place);
    if (app == nullptr) {
        std::fprintf(stderr, "plghost: cannot install the settings at %s\n", place.c_str());
        std::abort();
    }
    session_.watch_settings();
}

std::optional<std::string> harness::settings_bytes() const {
    return settings_contents(settings_);
}

bool harness::load(std::string& error) {
    const load_result r = load();
    if (r.status == load_status::loaded) return true;
    error = r.status == load_status::refused ? "the plug-in refused to load" : r.error;
    return false;
}

void harness::before_load(const std::string&) {
    plugin_was_loaded = true;
    note_call("load");
}

void harness::before_unload() {
    note_call("unload");
}

void harness::game_input(bool) {
    ++gx_calls;
}

void harness::setting(const setting_event& e) {
    ++(e.write ? writes : reads);
    if (e.named) {
        section = e.section;
        entry = e.entry;
    }
}

void harness::registration(bool registered, void* instance) {
    ++(registered ? registrations : unregistrations);
    last_instance = instance;
}

void harness::before_call(const plugin_call& c) {
    if (c.what != entry_point::submenu_up)
        note_call(entry_point_name(c.what));
    else if (!quiet_taps)
        note_call(std::string(entry_point_name(c.what)) + "(" + std::to_string(c.x) + ", " +
                  std::to_string(c.y) + ")");
}

std::int32_t harness::valid() {
    return session_.valid();
}

std::int32_t harness::init() {
    return init(*main_);
}
std::int32_t harness::init(surface& s) {
    return init(s.record());
}
std::int32_t harness::init(host_context* record) {
    return session_.init(record);
}

const char* harness::info() {
    return session_.info();
}

void harness::destroy() {
    session_.destroy();
}

void harness::paint() {
    session_.paint();
}

std::int32_t harness::tap(std::int32_t x, std::int32_t y) {
    return session_.tap(x, y);
}

std::vector<std::uint8_t> harness::paint_from(const std::vector<std::uint8_t>& pixels) {
    main_->set_pixels(pixels);
    main_->set_length(PLG_CANVAS_BYTES);
    paint();
    return main_->pixels();
}

std::optional<point> find_hit(harness& h) {
    note_step("plg_submenu_up over a grid, to find the button");
    const bool quiet = h.quiet_taps;
    h.quiet_taps = true;
    struct restore {
        harness& h;
        bool quiet;
        ~restore() { h.quiet_taps = quiet; }
    } restore_quiet{h, quiet};
    for (std::int32_t y = -8; y < PLG_CANVAS_HEIGHT + 8; y += 2)
        for (std::int32_t x = -8; x < PLG_CANVAS_WIDTH + 8; x += 2)
            if (h.tap(x, y) == 2) {
                // A point inside rather than on the edge when the diagonal
                // neighbour hits too; either way the second hit turns the
                // switch back.
                point p{x, y};
                if (h.tap(x + 2, y + 2) == 2)
                    p = {x + 2, y + 2};
                else
                    h.tap(x, y);
                note_step("after finding the button at (" + std::to_string(p.x) + ", " +
                          std::to_string(p.y) + ")");
                return p;
            }
    note_step("after finding no button");
    return std::nullopt;
}

} // namespace validate
