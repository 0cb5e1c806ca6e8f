#include "view/view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classlib_app.h"
#include "host/escape.h"
#include "view/crash_guard.h"
#include "view/file_watch.h"
#include "host/image_io.h"
#include "os/files.h"
#include "os/os.h"
#include "os/termination.h"
#include "plg.h"
#include "host/sample_canvas.h"
#include "host/session.h"
#include "host/settings.h"
#include "view/session_listener.h"
#include "view/view_window.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_error = 2;
// As plghost run's: the plug-in ended the process, here by crashing where the
// view cannot go on (while its library was loaded or unloaded).
constexpr int exit_plugin_ended = 3;

// A rebuilt file is loaded once nothing has touched it for this long, so a
// linker still writing it is not caught half way.
constexpr auto settle_time = std::chrono::milliseconds(200);

// One line on stderr, paths and arguments in it escaped whatever their bytes.
void say(const std::string& message) {
    std::fprintf(stderr, "plghost view: %s\n", host::printable_bytes(message).c_str());
}

int fail(const std::string& message) {
    say(message);
    return exit_error;
}

// Creates path exclusively (O_EXCL|O_NOFOLLOW) and writes bytes to it: 0, or
// the errno of what failed (EEXIST for a name that exists, a link among
// them). A failed write removes the file it made, and nothing put in its
// place since.
int write_new_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    std::size_t done = 0;
    int why = 0;
    while (done < bytes.size() && why == 0) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0)
            done += std::size_t(put);
        else if (put == 0 || errno != EINTR)
            why = put == 0 ? ENOSPC : errno;
    }
    struct stat made {};
    ::fstat(fd, &made);
    if (::close(fd) != 0 && why == 0) why = errno;
    struct stat there {};
    if (why != 0 && ::lstat(path.c_str(), &there) == 0 && there.st_dev == made.st_dev &&
        there.st_ino == made.st_ino)
        ::unlink(path.c_str());
    return why;
}

// The options, with the plug-in's path made absolute, as it is loaded and watched.
struct setup : view::options {
    std::string plugin_path;
};

// The plug-in's display name for a title bar, in the trace's escapes (its
// encoding is the plug-in's, unknown to us) and cut short.
std::string title_name(const char* text) {
    if (text == nullptr) return "(no name)";
    constexpr std::size_t max = 64;
    const std::size_t n = strnlen(text, max + 1);
    return host::printable_bytes(std::string_view(text, std::min(n, max))) + (n > max ? "..." : "");
}

class viewer {
  public:
    viewer(const setup& opts, std::vector<std::uint8_t> canvas)
        : opts_(opts), canvas_(std::move(canvas)),
          name_(std::filesystem::path(opts.plugin).filename().string()) {
        plugin_.add_listener(&events_);
    }

    int run();

  private:
    using clock = std::chrono::steady_clock;

    host::load_status start(std::string& error);
    // The window's events until it is closed or q is pressed, and the
    // reloads of a rebuilt plug-in.
    void event_loop();
    // What a key or the mouse asks for; false for the end.
    bool handle(const view::window_event& e);
    void unload();
    void reload();
    void tap(int window_x, int window_y);
    void save();
    void show();
    template <class F>
    void guarded(F calls);
    bool crash_caught(const std::function<void()>& body);

    const setup& opts_;
    const std::vector<std::uint8_t> canvas_; // what each load starts from
    const std::string name_;
    view::video video_;
    view::view_window window_;
    view::view_listener events_; // before the session, whose end still tells it
    // The trace goes to stdout as plghost run prints it.
    host::plugin_session plugin_{stdout};
    int scale_ = 1;
    std::string display_name_, error_;
    std::optional<std::pair<int, int>> pressed_; // the canvas pixel under the press
    std::atomic<bool> changed_{false};
    // The plug-in crashed in a call: it is not called again until loaded
    // afresh.
    bool crashed_ = false;
};

// A crash while the plug-in's library was being loaded or unloaded leaves
// the loader half way: the view ends there, as plghost run's process would.
[[noreturn]] void end_after_crash() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_plugin_ended);
}

host::load_status viewer::start(std::string& error) {
    plugin_.set_canvas(canvas_);
    crashed_ = false;
    host::load_result r;
    if (crash_caught([&] { r = plugin_.load(opts_.plugin_path); })) end_after_crash();
    error =
        r.status == host::load_status::refused ? "the plug-in's registration was refused" : r.error;
    if (r.status != host::load_status::loaded) return r.status;
    guarded([this] {
        plugin_.valid();
        plugin_.init();
        display_name_ = title_name(plugin_.info());
        plugin_.paint();
    });
    return host::load_status::loaded;
}

// An exception out of an entry point, or a crash in one, is the plug-in's
// fault, not the view's: one line on stderr, the title says it, the window
// stays.
template <class F>
void viewer::guarded(F calls) {
    try {
        if (crash_caught(calls)) crashed_ = true;
    } catch (const host::plugin_threw& e) {
        error_ = e.what();
        say(opts_.plugin + ": " + e.what());
    }
}

// Whether body crashed, said as run says it ("the plug-in crashed in
// plg_init (SIGSEGV)"), with the call.
bool viewer::crash_caught(const std::function<void()>& body) {
    const std::string signal = view::run_catching_crash(body);
    if (signal.empty()) return false;
    error_ = "the plug-in crashed " + (events_.where().empty() ? "" : events_.where() + " ") + "(" +
             signal + ")";
    say(opts_.plugin + ": " + error_);
    return true;
}

void viewer::unload() {
    if (plugin_.loaded() && crash_caught([this] { plugin_.unload(); })) end_after_crash();
}

void viewer::show() {
    window_.show(plugin_.canvas());
    if (!error_.empty())
        window_.set_title("plghost view: " + name_ + ": " + error_);
    else
        window_.set_title(events_.stored().empty() ? display_name_
                                                   : display_name_ + " - " + events_.stored());
}

void viewer::reload() {
    if (plugin_.loaded()) {
        unload();
        // A module that cannot be unloaded (it is marked so, or holds unique
        // symbols) would be handed back by the next load unchanged.
        if (os::library_resident(opts_.plugin_path))
            say(opts_.plugin +
                " stayed loaded after its unload; the reload runs the code loaded before");
    }
    events_.clear();
    error_.clear();
    std::string error;
    if (start(error) != host::load_status::loaded) {
        error_ = error;
        say(opts_.plugin + ": " + error);
    }
    show();
}

void viewer::tap(int window_x, int window_y) {
    // The release may come from outside the window, the button held there.
    const bool inside = window_x >= 0 && window_y >= 0 && window_x < PLG_CANVAS_WIDTH * scale_ &&
                        window_y < PLG_CANVAS_HEIGHT * scale_;
    const std::pair<int, int> point{window_x / scale_, window_y / scale_};
    const bool same = inside && pressed_ && *pressed_ == point;
    pressed_.reset();
    if (!same || !plugin_.loaded() || crashed_) return;
    guarded([&] {
        if (plugin_.tap(point.first - opts_.origin_x, point.second - opts_.origin_y) == 2)
            plugin_.paint();
    });
    show();
}

// The picture goes to the first plghost-view-N.png that is free, created
// exclusively: a name that exists, a link among them (even one leading
// nowhere), is passed over, never written through.
void viewer::save() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(opts_.settings_file).parent_path();
    std::vector<std::uint8_t> png;
    std::string error;
    if (!host::encode_png(host::dib_to_rgb(plugin_.canvas(), PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT),
                          png, error)) {
        fail("cannot save the canvas: " + error);
        return;
    }
    for (int n = 1; n < 10000; ++n) {
        const std::string file = (folder / ("plghost-view-" + std::to_string(n) + ".png")).string();
        const int why = write_new_file(file, png);
        if (why == EEXIST) continue;
        if (why != 0)
            fail(file + ": " + std::strerror(why));
        else
            say("saved " + file);
        return;
    }
    fail(folder.string() + ": no free plghost-view-N.png name");
}

namespace {

// The video drivers for the displays that are named, X11 first as SDL's own
// order, and the displays' names.
void named_displays(std::string& drivers, std::string& names) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 != nullptr && *x11 != 0) {
        drivers = "x11";
        names = x11;
    }
    if (wayland != nullptr && *wayland != 0) {
        drivers += drivers.empty() ? "wayland" : ",wayland";
        names += (names.empty() ? "" : " or ") + std::string(wayland);
    }
}

} // namespace

int viewer::run() {
    std::string drivers, names, error;
    named_displays(drivers, names);
    if (!video_.open(drivers, error))
        return fail("cannot open the display " + names + " (" + drivers + "): " + error);

    switch (start(error)) {
    case host::load_status::loaded:
        break;
    case host::load_status::refused:
        say(opts_.plugin + ": " + error);
        return exit_refused;
    case host::load_status::cannot_load:
        return fail(opts_.plugin + ": " + error);
    }

    scale_ = opts_.scale;
    if (scale_ == 0)
        scale_ = std::max(1, std::min(view::max_scale, video_.usable_height() / PLG_CANVAS_HEIGHT));
    if (!window_.create(PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT, scale_, display_name_, error)) {
        unload();
        return fail("cannot open a window: " + error);
    }
    show();

    std::optional<view::file_watch> watch;
    if (opts_.reload) {
        watch.emplace(opts_.plugin_path, [this] {
            changed_ = true;
            video_.wake();
        });
        if (!watch->start(error)) {
            say("cannot watch " + opts_.plugin + ", so it is not reloaded: " + error);
            watch.reset();
        }
    }
    event_loop();
    watch.reset();
    unload();
    return exit_ok;
}

void viewer::event_loop() {
    std::optional<clock::time_point> due; // when a rebuilt file is settled
    for (;;) {
        int timeout = -1;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock::now());
            timeout = int(std::max<long long>(0, left.count()));
        }
        const view::window_event e = window_.wait(timeout);
        if (changed_.exchange(false)) due = clock::now() + settle_time;
        if (due && clock::now() >= *due) {
            due.reset();
            // Removed and not yet written again: the next event brings it.
            struct stat st {};
            if (stat(opts_.plugin_path.c_str(), &st) == 0) reload();
        }
        if (!handle(e)) return;
    }
}

bool viewer::handle(const view::window_event& e) {
    if (e.what == view::window_event::quit) return false;
    if (e.what == view::window_event::press) {
        pressed_ = std::pair{e.x / scale_, e.y / scale_};
    } else if (e.what == view::window_event::release) {
        tap(e.x, e.y);
    } else if (e.what == view::window_event::key_down) {
        if (e.key == 'q') return false;
        if (e.key == 'r') reload();
        if (e.key == 's') save();
        if (e.key == 'p' && plugin_.loaded() && !crashed_) {
            guarded([this] { plugin_.paint(); });
            show();
        }
    }
    return true;
}

} // namespace

bool view::available() { return true; }

int view::run(const options& o) {
    setup opts;
    static_cast<options&>(opts) = o;
    // The files used after the plug-in is loaded by their absolute paths: it
    // may change the working folder, and the view loads it again and saves
    // pictures after that.
    opts.plugin_path = os::absolute_path(opts.plugin);
    opts.settings_file = os::absolute_path(opts.settings_file);
    os::default_signals();
    // Not opened to wait on, as a FIFO would have it; each load looks again.
    if (const std::string why = os::plugin_file_refusal(opts.plugin_path); !why.empty())
        return fail(opts.plugin + ": " + why);

    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == 0) && (wayland == nullptr || *wayland == 0))
        return fail("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");

    std::vector<std::uint8_t> canvas = host::sample_canvas();
    std::string error;
    if (!opts.canvas_file.empty() && !host::read_canvas_image(opts.canvas_file, PLG_CANVAS_WIDTH,
                                                              PLG_CANVAS_HEIGHT, canvas, error))
        return fail(opts.canvas_file + ": " + error);
    if (!host::install_settings(opts.settings_file, host::default_host_key, error))
        return fail("settings: " + error);
    int status;
    {
        viewer v(opts, std::move(canvas));
        status = v.run();
    }
    cl_app_uninstall();
    return status;
}
