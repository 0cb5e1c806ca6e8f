// plghost view: the host's canvas in a desktop window, tapped with the mouse,
// with the plug-in reloaded whenever its file is rebuilt.
#pragma once

// Whether this build has the view (it needs SDL2, which the Windows builds
// and a build without SDL2 for its target do not have).
extern const bool view_built;

// The view's part of plghost's usage text.
extern const char view_usage[];

// argv holds the arguments after "view".
int view_command(int argc, char** argv);
