// The game-input library, as the plug-in and the programs that load it see it.
//
// On the device GXOpenInput takes the hardware buttons away from the system and
// GXCloseInput hands them back. A desktop has no such buttons, so this stand-in
// only records what was asked of it: how often, whether the input is held, and
// an observer that plghost or a test can set to see each call as it happens.
#pragma once

#include "platform_api.h"

#if defined(GX_BUILDING)
#define GX_API PLATFORM_EXPORT
#else
#define GX_API PLATFORM_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The device's entry points: no arguments, nonzero on success.
GX_API int GXOpenInput(void);
GX_API int GXCloseInput(void);

// Stand-in only. Called after the call has been counted.
enum gx_call { gx_call_open = 0, gx_call_close = 1 };
typedef void (*gx_observer_fn)(enum gx_call call, void* user);
GX_API void gx_set_observer(gx_observer_fn fn, void* user);

GX_API int gx_open_count(void);
GX_API int gx_close_count(void);
// 1 between an open and the next close, 0 otherwise.
GX_API int gx_input_held(void);
// Zeroes the counts and the held flag; keeps the observer.
GX_API void gx_reset(void);

#ifdef __cplusplus
} // extern "C"
#endif
