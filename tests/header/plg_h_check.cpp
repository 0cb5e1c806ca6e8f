// The same checks, compiled as C++.
#include "plg_h_check.c"
