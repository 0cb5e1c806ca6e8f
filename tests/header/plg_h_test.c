/* plg.h on its own, in every language standard a plug-in may be written in:
 * it must compile first and alone, and what it states about the context
 * record, the canvas and its version must hold on this build's address width.
 * Built as C and as C++ (plg_h_test.cpp includes this file). */
#include "plg.h"
/* The SDK's other header for plug-ins, in the same standards. */
#include "plg_canvas.h"

#include <stddef.h>

#ifdef __cplusplus
#include <type_traits>
#define CHECK(condition, message) static_assert(condition, message)
#define SAME_TYPE(expression, type) (std::is_same<decltype(expression), type>::value)
#else
#define CHECK(condition, message) _Static_assert(condition, message)
#define SAME_TYPE(expression, type) _Generic((expression), type: 1, default: 0)
#endif

/* The record as plg.h describes it, in bytes only, so that no padding can
 * move a field. */
struct stated_record {
    unsigned char before[828];
    unsigned char canvas_bytes[4];
    unsigned char untouched[4];
    unsigned char canvas_pixels[sizeof(void*)];
};

CHECK(offsetof(struct stated_record, canvas_bytes) == PLG_CONTEXT_CANVAS_BYTES_OFFSET,
      "canvas_bytes lies at 828");
CHECK(offsetof(struct stated_record, canvas_pixels) == PLG_CONTEXT_CANVAS_PIXELS_OFFSET,
      "canvas_pixels lies at 836");
CHECK(sizeof(struct stated_record) == PLG_CONTEXT_MIN_SIZE,
      "the smallest record ends with the address");
CHECK(PLG_CONTEXT_MIN_SIZE == (sizeof(void*) == 4 ? PLG_CONTEXT_MIN_SIZE_32 : PLG_CONTEXT_MIN_SIZE_64),
      "the stated sizes by address width");
CHECK(sizeof(void*) == 4 || sizeof(void*) == 8, "addresses of 4 or 8 bytes");
CHECK(sizeof(int32_t) == 4, "canvas_bytes is 4 bytes");
CHECK(PLG_CANVAS_WIDTH == 240 && PLG_CANVAS_HEIGHT == 1050, "the canvas is 240 x 1050");
CHECK(PLG_CANVAS_BYTES == 756000, "3 bytes a pixel, rows of 720 bytes");
CHECK(PLG_SUBMENU_X == 0 && PLG_SUBMENU_Y == 730, "the reference host's sub-menu origin");
CHECK(PLG_VALID_YES == 3 && PLG_INIT_DONE == 1 && PLG_TAP_MISS == 0 && PLG_TAP_HIT == 2,
      "the results hosts already rely on");

CHECK(PLG_VERSION == PLG_VERSION_NUMBER(PLG_VERSION_MAJOR, PLG_VERSION_MINOR, PLG_VERSION_PATCH),
      "PLG_VERSION is the three parts");
CHECK(PLG_VERSION_MINOR < 1000 && PLG_VERSION_PATCH < 1000, "each part fits its digits");
CHECK(PLG_VERSION_AT_LEAST(PLG_VERSION_MAJOR, PLG_VERSION_MINOR, PLG_VERSION_PATCH),
      "at least itself");
CHECK(!PLG_VERSION_AT_LEAST(PLG_VERSION_MAJOR, PLG_VERSION_MINOR, PLG_VERSION_PATCH + 1),
      "not at least the next patch");
CHECK(!PLG_VERSION_AT_LEAST(PLG_VERSION_MAJOR, PLG_VERSION_MINOR + 1, 0), "nor the next minor");
CHECK(PLG_VERSION_AT_LEAST(PLG_VERSION_MAJOR - 1, 999, 999), "but beyond every older major");

/* The entry points' declarations and the types a host resolves them as. */
CHECK(SAME_TYPE(&plg_valid, plg_valid_fn), "plg_valid_fn");
CHECK(SAME_TYPE(&plg_init, plg_init_fn), "plg_init_fn");
CHECK(SAME_TYPE(&plg_info, plg_info_fn), "plg_info_fn");
CHECK(SAME_TYPE(&plg_destroy, plg_destroy_fn), "plg_destroy_fn");
CHECK(SAME_TYPE(&plg_update_submenu, plg_update_submenu_fn), "plg_update_submenu_fn");
CHECK(SAME_TYPE(&plg_submenu_up, plg_submenu_up_fn), "plg_submenu_up_fn");
CHECK(SAME_TYPE(plg_canvas_from_context((const host_context*)0, (plg_canvas*)0), int),
      "plg_canvas_from_context");

#include <stdio.h>

int main(void) {
    /* major, minor, compatible with this header */
    static const struct {
        uint32_t major, minor;
        int compatible;
    } cases[] = {
        {PLG_VERSION_MAJOR, 0, 1},
        {PLG_VERSION_MAJOR, PLG_VERSION_MINOR, 1},
        {PLG_VERSION_MAJOR, PLG_VERSION_MINOR + 1, 0},
        {PLG_VERSION_MAJOR + 1, 0, 0},
        {PLG_VERSION_MAJOR - 1, PLG_VERSION_MINOR, 0},
        {0xffffffffu, 0, 0},
    };
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if ((plg_version_compatible(cases[i].major, cases[i].minor) != 0) != cases[i].compatible) {
            printf("plg_version_compatible(%u, %u) should be %d\n", (unsigned)cases[i].major,
                   (unsigned)cases[i].minor, cases[i].compatible);
            failed = 1;
        }
    }
    return failed;
}
