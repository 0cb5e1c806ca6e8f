// Wall-clock limits of the test programs, scaled by the factor of the build
// (test_time.py says why): PLG_TEST_TIME_SCALE in the environment, else the
// one the program was built with.
#pragma once

#include <cstdio>
#include <cstdlib>

#if !defined(PLG_TEST_TIME_SCALE)
#define PLG_TEST_TIME_SCALE 1
#endif

inline unsigned test_seconds(unsigned limit) {
    const char* text = std::getenv("PLG_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') return limit * PLG_TEST_TIME_SCALE;
    char* end = nullptr;
    const unsigned long factor = std::strtoul(text, &end, 10);
    if (*end != '\0' || factor < 1 || factor > 1000 || *text < '0' || *text > '9') {
        std::fprintf(stderr, "PLG_TEST_TIME_SCALE=%s: not a whole number of at least 1\n", text);
        std::exit(2);
    }
    return limit * static_cast<unsigned>(factor);
}
