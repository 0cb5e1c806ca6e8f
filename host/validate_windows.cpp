// plghost validate is not built for Windows yet: its children, guard pages and
// settings files are POSIX ones (see os.h).
#include <cstdio>

#include "validate.h"

const char validate_usage[] =
    "       plghost validate PLUGIN     (not available in this build)\n";

int validate_command(int, char**) {
    std::fputs("plghost validate: not available on this platform yet\n", stderr);
    return 2;
}
