/*
 * The interface between a host application and its sub-menu plug-ins.
 *
 * A plug-in is a dynamic library that the host loads into its own process; the
 * host finds the six entry points below by their plain, undecorated names and
 * calls them from its own thread, one call at a time, so a plug-in needs no
 * locks. Nothing here reports an error: every result is one of the fixed
 * values defined below, and a host treats any other value as a fault of the
 * plug-in.
 *
 * What one particular plug-in draws and where its button lies is that
 * plug-in's own business and is not part of this interface.
 */
#ifndef PLG_H
#define PLG_H

#include <stdint.h>

/*
 * The version of this interface, which is also the version of the SDK and of
 * plghost; the build reads it from here. A new major version breaks plug-ins
 * built against an older one; a new minor version only adds.
 */
#define PLG_VERSION_MAJOR 1
#define PLG_VERSION_MINOR 2
#define PLG_VERSION_PATCH 0

/* The version as one comparable number, and a test against it. */
#define PLG_VERSION_NUMBER(major, minor, patch) \
    ((uint32_t)(major) * 1000000u + (uint32_t)(minor) * 1000u + (uint32_t)(patch))
#define PLG_VERSION PLG_VERSION_NUMBER(PLG_VERSION_MAJOR, PLG_VERSION_MINOR, PLG_VERSION_PATCH)
#define PLG_VERSION_AT_LEAST(major, minor, patch) \
    (PLG_VERSION >= PLG_VERSION_NUMBER(major, minor, patch))

/* The build marks the entry points for export (or leaves them to a module
 * definition file); a host including this header needs nothing. */
#ifndef PLG_EXPORT
#define PLG_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * host_context: a record owned by the host, laid out by the host. The
 * interface defines exactly two fields, at fixed byte offsets from the
 * record's start; a plug-in reads those and never any other byte, nor writes
 * any:
 *
 *   828  int32_t   canvas_bytes   length in bytes of the canvas pixel buffer
 *   836  address   canvas_pixels  first byte of the canvas pixel buffer
 *
 * The address is as wide as the build's addresses: 4 bytes on the 32-bit
 * device, 8 bytes on a 64-bit build, where offset 836 is not 8-aligned (read
 * and write it with memcpy). The host may move or resize the buffer between
 * any two calls, so a plug-in reads both fields afresh whenever it paints.
 */
typedef struct host_context host_context;

#define PLG_CONTEXT_CANVAS_BYTES_OFFSET 828
#define PLG_CONTEXT_CANVAS_PIXELS_OFFSET 836
/* Smallest record that holds both fields, by address width. */
#define PLG_CONTEXT_MIN_SIZE_32 840
#define PLG_CONTEXT_MIN_SIZE_64 844
#define PLG_CONTEXT_MIN_SIZE (PLG_CONTEXT_CANVAS_PIXELS_OFFSET + sizeof(void*))

/*
 * The canvas: the host's one picture, 240 x 1050 pixels, 3 bytes a pixel in
 * the order blue, green, red, rows of 720 bytes with no padding, stored
 * bottom row first: 756,000 bytes in all. Canvas points are image
 * coordinates, x from the left and y from the top, so pixel (x, y) starts at
 * byte (x + PLG_CANVAS_WIDTH * (PLG_CANVAS_HEIGHT - 1 - y)) * 3. A plug-in
 * never touches a byte at or past canvas_bytes, which may be smaller than
 * PLG_CANVAS_BYTES. (plg_canvas.h has the bounded operations.)
 */
#define PLG_CANVAS_WIDTH 240
#define PLG_CANVAS_HEIGHT 1050
#define PLG_CANVAS_BYTES (PLG_CANVAS_WIDTH * PLG_CANVAS_HEIGHT * 3)

/*
 * The sub-menu: tap points are given in sub-menu coordinates, whose origin
 * (0, 0) the reference host (plghost view) places at this canvas point. A
 * plug-in that paints a button at canvas point (X, Y) takes the taps at
 * (X - PLG_SUBMENU_X, Y - PLG_SUBMENU_Y).
 */
#define PLG_SUBMENU_X 0
#define PLG_SUBMENU_Y 730

/* The results the interface defines. */
#define PLG_VALID_YES 3 /* plg_valid: this is a plug-in of this interface */
#define PLG_INIT_DONE 1 /* plg_init: the context was taken */
#define PLG_TAP_MISS 0  /* plg_submenu_up: the tap was not the plug-in's */
#define PLG_TAP_HIT 2   /* plg_submenu_up: the tap was taken; paint again */

/*
 * plg_valid: asks whether this is a plug-in of this interface. Called by the
 * host at any time after the load, before or after plg_init, any number of
 * times. Returns PLG_VALID_YES (3); a host unloads a module that returns
 * anything else.
 */
PLG_EXPORT int32_t plg_valid(void);

/*
 * plg_init: hands the plug-in the host's context record. Called by the host
 * after the load, in any order with plg_valid, and possibly more than once:
 * the plug-in keeps the latest address until it is unloaded. The host owns the
 * record and keeps it valid for as long as it calls the plug-in. A null
 * address stands for "no context": painting then does nothing. Returns
 * PLG_INIT_DONE (1).
 */
PLG_EXPORT int32_t plg_init(host_context* context);

/*
 * plg_info: the plug-in's display name, which the host lists in its menu: a
 * NUL-terminated 8-bit string owned by the plug-in, valid while it is loaded.
 * May be called at any time, also before plg_init.
 */
PLG_EXPORT const char* plg_info(void);

/*
 * plg_destroy: the host is done with the plug-in, normally as the last call
 * before the unload. The plug-in may release what it holds, but a host may
 * still call it afterwards, plg_destroy included: those calls must neither
 * crash nor write outside the canvas (plghost validate makes them).
 */
PLG_EXPORT void plg_destroy(void);

/*
 * plg_update_submenu: the host paints its sub-menu; the plug-in draws itself
 * into the canvas of the record last given to plg_init, touching only bytes
 * below canvas_bytes. Called whenever the host repaints, and after a tap that
 * returned PLG_TAP_HIT. Before any plg_init, or after a null one, it draws
 * nothing.
 */
PLG_EXPORT void plg_update_submenu(void);

/*
 * plg_submenu_up: a tap in the sub-menu was released at (x, y), in sub-menu
 * coordinates (see PLG_SUBMENU_X); the values may be anywhere in the 32-bit
 * range, also negative. Returns PLG_TAP_HIT (2) when the tap was the
 * plug-in's, after which the host calls plg_update_submenu, or PLG_TAP_MISS
 * (0), when nothing changed.
 */
PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y);

/* The entry points' types, for hosts that resolve them by name. */
typedef int32_t (*plg_valid_fn)(void);
typedef int32_t (*plg_init_fn)(host_context* context);
typedef const char* (*plg_info_fn)(void);
typedef void (*plg_destroy_fn)(void);
typedef void (*plg_update_submenu_fn)(void);
typedef int32_t (*plg_submenu_up_fn)(int32_t x, int32_t y);

/*
 * The entry points as one list, for hosts that resolve them by name (the
 * SDK's build reads it for a plug-in's export list): PLG_ENTRY_POINTS(X) is
 * X(name, minor) for each plg_<name> above, in this order, where minor is the
 * minor version of this interface that added it. Every plug-in exports those
 * of minor version 0. One added later is absent from a plug-in built against
 * an older minor version, and a host does without it.
 */
#define PLG_ENTRY_POINTS(X) \
    X(valid, 0)             \
    X(init, 0)              \
    X(info, 0)              \
    X(destroy, 0)           \
    X(update_submenu, 0)    \
    X(submenu_up, 0)

/*
 * plg_version_compatible: nonzero when code written against interface version
 * major.minor works with this header: the same major version, and a minor
 * version no newer than this one.
 */
static inline int plg_version_compatible(uint32_t major, uint32_t minor) {
    return major == PLG_VERSION_MAJOR && minor <= PLG_VERSION_MINOR;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLG_H */
