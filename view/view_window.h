// The view's desktop window (SDL2): the host's canvas shown the right way up,
// each canvas pixel a square of scale x scale screen pixels, and the mouse,
// keyboard and close events the view acts on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Surface;

namespace view {

// SDL's video subsystem, for as long as one lives.
class video {
  public:
    video() = default;
    ~video();
    video(const video&) = delete;
    video& operator=(const video&) = delete;

    // Connects to the display through the first of SDL's video drivers that
    // works ("x11,wayland"); false, with SDL's reason, when none does.
    bool open(const std::string& drivers, std::string& error);
    // The height in pixels of the first display's usable area, 0 when unknown.
    int usable_height() const;
    // Wakes wait() from another thread.
    void wake();

  private:
    bool open_ = false;
};

struct window_event {
    enum kind { none, quit, key_down, press, release } what = none;
    int x = 0, y = 0; // window pixels, for press and release
    char key = 0;     // a lower-case letter or digit, for key_down
};

class view_window {
  public:
    view_window() = default;
    ~view_window();
    view_window(const view_window&) = delete;
    view_window& operator=(const view_window&) = delete;

    bool create(int width, int height, int scale, const std::string& title, std::string& error);
    void set_title(const std::string& title);
    // Shows a width x height DIB (B, G, R, bottom row first).
    void show(const std::vector<std::uint8_t>& dib);
    // The next event, waiting at most timeout_ms (-1: until one comes).
    // Returns an event of kind none on a timeout or a wake().
    window_event wait(int timeout_ms);

  private:
    void present();

    SDL_Window* window_ = nullptr;
    SDL_Surface* frame_ = nullptr; // the scaled picture, redrawn on exposure
    int width_ = 0, height_ = 0, scale_ = 1;
    bool told_ = false; // that the window cannot be drawn into
};

} // namespace view
