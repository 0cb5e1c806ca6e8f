// One header, HEADER, included by a user of the libraries it links: the
// headers a library keeps to itself are not found (tests/CMakeLists.txt).
#include HEADER
