/*
 * A plug-in that prints on its standard output and error, as a host
 * application with no console would never show: on load (a constructor),
 * in calls (a line, a line without its newline, a control byte) and on
 * unload (a destructor); a tap left of the canvas ends the process after
 * its line. Otherwise plain.plg's six entry points, doing
 * nothing. plghost run's trace marks each line as the plug-in's.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plg.h"

__attribute__((constructor)) static void loaded(void) {
    printf("plug-in loaded\n");
}

/* Set before the process is ended in a call: Windows runs a DLL's
 * destructors in _Exit too, Linux does not. */
static int ending;

__attribute__((destructor)) static void unloaded(void) {
    if (!ending) fprintf(stderr, "plug-in unloaded");
}

PLG_EXPORT int32_t plg_valid(void) {
    /* Buffered stdout and unbuffered stderr, each in its order. */
    printf("valid: one\nvalid: two");
    fprintf(stderr, "valid: on stderr\n");
    return 3;
}

PLG_EXPORT int32_t plg_init(host_context* record) {
    (void)record;
    return 1;
}

PLG_EXPORT const char* plg_info(void) {
    fputs("info: a tab\there, an escape \033[1m\n", stdout);
    return "Printing";
}

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    /* More than a call's share: the rest counted. */
    static char block[80 << 10];
    memset(block, 'x', sizeof block);
    fwrite(block, 1, sizeof block, stdout);
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    fprintf(stderr, "tap at %d, %d\n", (int)x, (int)y);
    /* Ends the process, what it printed last still to be traced. */
    if (x < 0) {
        ending = 1;
        _Exit(9);
    }
    return 0;
}
