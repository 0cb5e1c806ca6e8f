#include "view/view_window.h"

#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace view {

namespace {

// SDL's functions the view calls. SDL, and through it the display's and the
// sound's libraries (some fifty), are loaded only when the view opens its
// window: every other command of plghost, and every process of a test that
// runs one, starts without them.
#define VIEW_SDL_CALLS(X)                                                                          \
    X(SDL_RegisterEvents) X(SDL_Quit) X(SDL_SetHintWithPriority) X(SDL_InitSubSystem)              \
    X(SDL_GetError) X(SDL_GetCurrentVideoDriver) X(SDL_SetHint) X(SDL_GetDisplayUsableBounds)      \
    X(SDL_PushEvent) X(SDL_FreeSurface) X(SDL_DestroyWindow) X(SDL_CreateWindow)                   \
    X(SDL_CreateRGBSurfaceWithFormat) X(SDL_SetWindowTitle) X(SDL_GetWindowSurface)              \
    X(SDL_UpperBlit) X(SDL_UpdateWindowSurface) X(SDL_WaitEventTimeout)

struct sdl_library {
#define VIEW_SDL_SLOT(f) decltype(&::f) f = nullptr;
    VIEW_SDL_CALLS(VIEW_SDL_SLOT)
#undef VIEW_SDL_SLOT
    // Empty once every function is found.
    std::string error = "not loaded";
};

// The library by its soname, as the build's SDL2 package names it; loaded
// once and kept.
sdl_library load_sdl() {
    sdl_library l;
    void* so = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
        const char* why = dlerror();
        l.error = std::string("cannot load SDL2: ") + (why != nullptr ? why : "not found");
        return l;
    }
#define VIEW_SDL_FIND(f)                                                                           \
    l.f = reinterpret_cast<decltype(l.f)>(dlsym(so, #f));                                          \
    if (l.f == nullptr) return l.error = "SDL2 has no " #f, l;
    VIEW_SDL_CALLS(VIEW_SDL_FIND)
#undef VIEW_SDL_FIND
    l.error.clear();
    return l;
}

const sdl_library& sdl() {
    static const sdl_library l = load_sdl();
    return l;
}

// Xlib's error event, as far as the handler below reads it.
struct x_error_event {
    int type;
    void* display;
    unsigned long resource_id;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};
using x_error_handler = int (*)(void*, x_error_event*);
x_error_handler previous_x_error_handler = nullptr;

constexpr unsigned char x_bad_window = 3;
constexpr unsigned char x_send_event = 25;

// SDL wakes a waiting event loop by sending an event to the window over a
// connection of its own; one sent while the window is being destroyed (a
// quit, a signal) fails with BadWindow. Nothing is lost by it, but Xlib's
// default handler would end the process with status 1 for it.
int x_error(void* display, x_error_event* e) {
    if (e->error_code == x_bad_window && e->request_code == x_send_event) return 0;
    return previous_x_error_handler != nullptr ? previous_x_error_handler(display, e) : 0;
}

// Before SDL starts: SDL keeps the handler it finds and puts it back before
// it closes its connections, which is when such an error is read. The
// library stays loaded, the one SDL then uses; without it, nothing to do.
void tolerate_late_wakeups() {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY);
    if (x11 == nullptr) return;
    using set_handler = x_error_handler (*)(x_error_handler);
    if (const auto set = reinterpret_cast<set_handler>(dlsym(x11, "XSetErrorHandler")))
        previous_x_error_handler = set(x_error);
}

// The event wake() pushes, registered once.
Uint32 wake_event() {
    static const Uint32 type = sdl().SDL_RegisterEvents(1);
    return type;
}

// stderr sent to /dev/null while it lives, then given back.
class quiet_stderr {
  public:
    quiet_stderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~quiet_stderr() {
        std::fflush(stderr);
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    quiet_stderr(const quiet_stderr&) = delete;
    quiet_stderr& operator=(const quiet_stderr&) = delete;

  private:
    int saved_ = -1;
};

} // namespace

video::~video() {
    // All of SDL, with what the video subsystem started beside it (D-Bus).
    if (open_) sdl().SDL_Quit();
}

bool video::open(const std::string& drivers, std::string& error) {
    if (!sdl().error.empty()) {
        error = sdl().error;
        return false;
    }
    // Only the desktop's display named: SDL would otherwise fall back to a
    // console's (KMS/DRM) when that server cannot be reached.
    // SDL_VIDEODRIVER in the environment still chooses.
    sdl().SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_DEFAULT);
    // SIGINT and SIGTERM end the view as a closed window does (SDL turns them
    // into a quit event), so the unload is still traced.
    // The display's libraries print their own complaints (libwayland's
    // "error: XDG_RUNTIME_DIR is invalid", ...) when they cannot connect; the
    // view says it in one line of its own, so theirs go nowhere meanwhile.
    tolerate_late_wakeups();
    bool initialised;
    {
        const quiet_stderr quiet;
        initialised = sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    if (!initialised) {
        error = sdl().SDL_GetError();
        sdl().SDL_Quit();
        return false;
    }
    open_ = true;
    // On X11 the window's own pixels (shared memory images), not a texture
    // drawn through OpenGL: nothing between the canvas and the screen. The
    // Wayland driver has only the texture (read at the first frame).
    if (std::strcmp(sdl().SDL_GetCurrentVideoDriver(), "x11") == 0) {
        sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    wake_event();
    return true;
}

int video::usable_height() const {
    SDL_Rect bounds;
    if (sdl().SDL_GetDisplayUsableBounds(0, &bounds) != 0) return 0;
    return bounds.h;
}

void video::wake() {
    SDL_Event e{};
    e.type = wake_event();
    sdl().SDL_PushEvent(&e);
}

view_window::~view_window() {
    if (frame_ != nullptr) sdl().SDL_FreeSurface(frame_);
    if (window_ != nullptr) sdl().SDL_DestroyWindow(window_);
}

bool view_window::create(int width, int height, int scale, const std::string& title,
                         std::string& error) {
    width_ = width;
    height_ = height;
    scale_ = scale;
    window_ = sdl().SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               width * scale, height * scale, 0);
    if (window_ != nullptr)
        frame_ = sdl().SDL_CreateRGBSurfaceWithFormat(0, width * scale, height * scale, 32,
                                                SDL_PIXELFORMAT_XRGB8888);
    if (window_ == nullptr || frame_ == nullptr) {
        error = sdl().SDL_GetError();
        return false;
    }
    return true;
}

void view_window::set_title(const std::string& title) {
    sdl().SDL_SetWindowTitle(window_, title.c_str());
}

void view_window::show(const std::vector<std::uint8_t>& dib) {
    // Nearest neighbour by hand: every canvas pixel becomes a square of the
    // same colour, which no filtering of a renderer could blur.
    const std::size_t row_bytes = std::size_t(width_) * 3;
    if (dib.size() < row_bytes * std::size_t(height_)) return;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* src = dib.data() + row_bytes * std::size_t(height_ - 1 - y);
        auto* first = reinterpret_cast<Uint32*>(static_cast<Uint8*>(frame_->pixels) +
                                                std::size_t(frame_->pitch) * std::size_t(y) *
                                                    std::size_t(scale_));
        for (int x = 0; x < width_; ++x) {
            const Uint32 pixel =
                Uint32(src[3 * x + 2]) << 16 | Uint32(src[3 * x + 1]) << 8 | src[3 * x];
            for (int i = 0; i < scale_; ++i) first[x * scale_ + i] = pixel;
        }
        for (int j = 1; j < scale_; ++j)
            std::memcpy(static_cast<Uint8*>(frame_->pixels) +
                           std::size_t(frame_->pitch) * (std::size_t(y) * std::size_t(scale_) + j),
                       first, std::size_t(width_) * std::size_t(scale_) * 4);
    }
    present();
}

void view_window::present() {
    SDL_Surface* target = sdl().SDL_GetWindowSurface(window_);
    if (target == nullptr) {
        if (!told_)
            std::fprintf(stderr, "plghost view: cannot draw into the window: %s\n", sdl().SDL_GetError());
        told_ = true;
        return;
    }
    sdl().SDL_UpperBlit(frame_, nullptr, target, nullptr);
    sdl().SDL_UpdateWindowSurface(window_);
}

window_event view_window::wait(int timeout_ms) {
    SDL_Event e;
    window_event out;
    if (sdl().SDL_WaitEventTimeout(&e, timeout_ms) == 0) return out;
    switch (e.type) {
    case SDL_QUIT:
        out.what = window_event::quit;
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) present();
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) out.what = window_event::quit;
        break;
    case SDL_KEYDOWN:
        if (e.key.repeat == 0 && e.key.keysym.sym >= 0 && e.key.keysym.sym < 128) {
            out.what = window_event::key_down;
            out.key = char(e.key.keysym.sym);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
            out.what = e.type == SDL_MOUSEBUTTONDOWN ? window_event::press : window_event::release;
            out.x = e.button.x;
            out.y = e.button.y;
        }
        break;
    default:
        break;
    }
    return out;
}

} // namespace view
