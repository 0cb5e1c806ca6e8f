// plghost view in a build without SDL2 for its target (the Windows builds,
// and a 32-bit build without a 32-bit SDL2): the command is known, and says
// why it is not there.
#include <cstdio>

#include "view/view.h"

namespace view {

bool available() { return false; }

int run(const options&) {
    std::fputs("plghost view: not in this build: it needs SDL2, which this build's target "
               "lacks\n",
               stderr);
    return 2;
}

} // namespace view
