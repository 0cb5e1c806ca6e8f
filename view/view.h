// plghost view: the host's canvas in a desktop window, tapped with the mouse,
// with the plug-in reloaded whenever its file is rebuilt.
#pragma once

inline constexpr char view_synopsis[] =
    "plghost view [--canvas FILE] [--settings FILE] [--scale N] [--submenu-origin X,Y]\n"
    "             [--no-reload] PLUGIN\n";

// What the command does, for plghost's help text. Builds without SDL2 for
// their target (the Windows ones, a 32-bit one without a 32-bit SDL2) have a
// stand-in that says so (view_missing.cpp).
extern const char view_details[];

// argv holds the arguments after "view".
int view_command(int argc, char** argv);
