/* The stand-ins' public headers from C: each one compiles first and alone
 * (PLATFORM_HEADER names it), their declarations are C's, and a C program
 * links and calls them by their plain names. */
#include PLATFORM_HEADER

#include "classlib_module.h"
#include "gx.h"

#include <stdio.h>

#define CHECK(condition, message) _Static_assert(condition, message)
#define SAME_TYPE(expression, type) _Generic((expression), type: 1, default: 0)

CHECK(sizeof(char16_t) == 2, "section and entry names are 16-bit strings");
CHECK(SAME_TYPE(&cl_app_get_profile_int,
                int (*)(cl_app*, const char16_t*, const char16_t*, int)),
      "cl_app_get_profile_int");
CHECK(SAME_TYPE(&cl_app_write_profile_int,
                int (*)(cl_app*, const char16_t*, const char16_t*, int)),
      "cl_app_write_profile_int");
CHECK(SAME_TYPE(&cl_ext_module_init, int (*)(cl_ext_module*, void*)), "cl_ext_module_init");
CHECK(SAME_TYPE(&GXOpenInput, int (*)(void)), "GXOpenInput");

int main(void) {
    int failed = 0;
    gx_reset();
    GXOpenInput();
    if (gx_input_held() != 1 || gx_open_count() != 1) {
        puts("GXOpenInput from C did not reach the stand-in");
        failed = 1;
    }
    GXCloseInput();
    if (gx_input_held() != 0 || gx_close_count() != 1) {
        puts("GXCloseInput from C did not reach the stand-in");
        failed = 1;
    }
    /* No application object installed: the default comes back. */
    static const char16_t section[] = u"c_caller";
    static const char16_t entry[] = u"value";
    if (cl_current_app() != NULL ||
        cl_app_get_profile_int(cl_current_app(), section, entry, 7) != 7) {
        puts("the class library from C without an application object");
        failed = 1;
    }
    return failed;
}
