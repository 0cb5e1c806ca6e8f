/*
 * The interface between a host application and a sub-menu plug-in
 * ("DAZ_UVAZIVAD.plg").
 *
 * The host loads the plug-in into its own process and finds the six entry
 * points below by their plain names. The plug-in starts no threads, takes no
 * locks and keeps no state but the context address and its switch, so a host
 * that calls it from more than one thread must not overlap the calls. Nothing
 * here reports an error: the results are fixed values.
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
#define PLG_VERSION_MINOR 1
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
 * host_context: a record owned by the host, laid out by the host. The plug-in
 * reads exactly two fields, at fixed byte offsets from the record's start, and
 * never any other byte, nor writes any:
 *
 *   828  int32_t   canvas_bytes   length in bytes of the canvas pixel buffer
 *   836  address   canvas_pixels  first byte of the canvas pixel buffer
 *
 * The address is as wide as the build's addresses: 4 bytes on the 32-bit
 * device, 8 bytes on a 64-bit build, where offset 836 is not 8-aligned (read
 * and write it with memcpy). Both fields are read afresh on every paint, so
 * the host may move or resize the buffer between calls.
 *
 * The canvas is 240 x 1050 pixels, 3 bytes a pixel, rows of 720 bytes stored
 * bottom row first: 756,000 bytes in all.
 */
typedef struct host_context host_context;

#define PLG_CONTEXT_CANVAS_BYTES_OFFSET 828
#define PLG_CONTEXT_CANVAS_PIXELS_OFFSET 836
/* Smallest record that holds both fields, by address width. */
#define PLG_CONTEXT_MIN_SIZE_32 840
#define PLG_CONTEXT_MIN_SIZE_64 844
#define PLG_CONTEXT_MIN_SIZE (PLG_CONTEXT_CANVAS_PIXELS_OFFSET + sizeof(void*))

#define PLG_CANVAS_WIDTH 240
#define PLG_CANVAS_HEIGHT 1050
#define PLG_CANVAS_BYTES (PLG_CANVAS_WIDTH * PLG_CANVAS_HEIGHT * 3)

/*
 * plg_valid: asks whether this is a plug-in of this interface. Called by the
 * host at any time after the load, before or after plg_init. Loads the stored
 * switch (opening the game input when it is on). Always returns 3.
 */
PLG_EXPORT int32_t plg_valid(void);

/*
 * plg_init: hands the plug-in the host's context record. The plug-in keeps the
 * address (replacing one given before) until it is unloaded, and reads the
 * canvas fields through it at every plg_update_submenu, so the record must
 * stay valid for as long as the host paints. Loads the stored switch, as
 * plg_valid does. A null address stands for "no context": painting then does
 * nothing. Always returns 1.
 */
PLG_EXPORT int32_t plg_init(host_context* context);

/*
 * plg_info: the plug-in's display name, "ZAD Ezedov": a NUL-terminated 8-bit
 * string owned by the plug-in, valid while it is loaded. May be called at any
 * time, also before plg_init.
 */
PLG_EXPORT const char* plg_info(void);

/*
 * plg_destroy: the host is done with the plug-in. Releases nothing: an open
 * game input stays open, the setting is not written, the context is kept.
 */
PLG_EXPORT void plg_destroy(void);

/*
 * plg_update_submenu: draws the plug-in's button into the host's canvas, from
 * artwork the host keeps in the same canvas:
 *   - the face, 50 x 20, copied from (150, 240) to (180, 820);
 *   - greyed while the switch is off;
 *   - the label, 40 x 10, multiplied from (150, 550) onto (195, 825);
 *   - while the switch is on, the on-mark, 10 x 10, multiplied from
 *     (220, 160) onto (183, 825).
 * (x from the left, y from the top, in pixels.) Bytes at or past canvas_bytes
 * are never touched. Before any plg_init, or after a null one, draws nothing.
 */
PLG_EXPORT void plg_update_submenu(void);

/*
 * plg_submenu_up: a tap in the sub-menu was released at (x, y), in the host's
 * sub-menu coordinates. A point with 180 < x < 230 and 90 < y < 110 flips the
 * switch (opening or closing the game input, and storing the new state) and
 * returns 2; any other point changes nothing and returns 0. The button is not
 * redrawn: it shows the new state at the next plg_update_submenu.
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
