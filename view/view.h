// plghost view: the host's canvas in a desktop window, tapped with the mouse,
// with the plug-in reloaded whenever its file is rebuilt.
#pragma once

#include <string>

#include "plg.h"

namespace view {

// What a view shows and how; the command line's checks are the caller's.
struct options {
    std::string plugin;        // as given, for messages
    std::string canvas_file;   // empty: the built-in sample canvas
    std::string settings_file; // the settings key file
    int scale = 0;             // each canvas pixel as N x N screen pixels; 0: fit the display
    int origin_x = PLG_SUBMENU_X, origin_y = PLG_SUBMENU_Y; // the sub-menu's origin in the canvas
    bool reload = true;        // watch the plug-in's file and reload it when rebuilt
};

inline constexpr int max_scale = 16;
// Keeps canvas point less origin inside 32 bits.
inline constexpr long max_origin = 1000000;

// False in a build without SDL2 for its target (the Windows ones, a 32-bit one
// without a 32-bit SDL2): view_missing.cpp.
bool available();

// Opens the window and runs until it is quit. Exit status as plghost run's:
// 0 once quit, 1 when the plug-in's load is refused, 2 when something cannot
// be opened or read, 3 when the plug-in crashed while its library was loaded
// or unloaded, each with one line on stderr. A crash in a call is said in the
// title and on stderr, and the window stays.
int run(const options& o);

} // namespace view
