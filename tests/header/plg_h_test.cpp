// The same checks, compiled as C++.
#include "plg_h_test.c"
