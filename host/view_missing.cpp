// plghost view in a build without SDL2: the command is named, and says so.
#include <cstdio>

#include "view.h"

const bool view_built = false;

const char view_usage[] =
    "view     not built here: it needs SDL2, which this build's target lacks (the\n"
    "         Windows builds: SDL2 for mingw-w64 is not packaged by Debian).\n";

int view_command(int, char**) {
    std::fputs("plghost: view is not built in this build (it needs SDL2)\n", stderr);
    return 2;
}
