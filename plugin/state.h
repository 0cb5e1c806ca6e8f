// The plug-in's module-wide state and internal operations. The state starts
// zeroed when the module is loaded and is never freed.
#pragma once

#include <cstdint>

#include "plg.h"

// --- Host context (entry.cpp) ----------------------------------------------------

// The record handed to plg_init, or null. Its fields are read afresh on use.
extern const host_context* host_context_address;

struct host_canvas {
    std::uint8_t* pixels;
    std::int32_t bytes;
};

// Reads canvas_pixels and canvas_bytes from the stored record; false when
// there is none.
bool read_host_canvas(host_canvas& canvas);

// --- The switch (capture.cpp) ----------------------------------------------------

// Zero is off; any other value is on. A load keeps the stored value as read.
extern std::int32_t capture_enabled;

void load_capture_setting();
void toggle_capture();

// --- The button (button.cpp) -----------------------------------------------------

void draw_submenu_button();
bool hit_submenu_button(std::int32_t x, std::int32_t y);
