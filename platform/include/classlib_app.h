// The class library's current application object and its profile settings.
//
// There is one current application object per process. The program that
// loads the plug-ins installs it (on the device the host application, here
// plghost or a test);
// the extension modules it loads share it through cl_current_app(), which they
// call afresh for every read and write and never keep. Settings are integers
// addressed by a section and an entry, both 16-bit strings.
#pragma once

#include "platform_api.h"

// The 16-bit strings: a keyword of C++, a typedef of <uchar.h> in C.
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(CLASSLIB_BUILDING)
#define CLASSLIB_API PLATFORM_EXPORT
#else
#define CLASSLIB_API PLATFORM_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cl_app cl_app;

// The current application object, or null when none is installed.
CLASSLIB_API cl_app* cl_current_app(void);

// The stored integer, or default_value when the entry is absent, is not an
// integer, or the store cannot be read or parsed.
CLASSLIB_API int cl_app_get_profile_int(cl_app* app, const char16_t* section,
                                        const char16_t* entry, int default_value);

// Stores value; nonzero on success. A failed write leaves the store as it was.
CLASSLIB_API int cl_app_write_profile_int(cl_app* app, const char16_t* section,
                                          const char16_t* entry, int value);

// --- The loading program's side -------------------------------------------

// Installs a new current application object whose settings live in the
// settings file at path (UTF-8), a GLib key file. The file need not exist; a write creates it. Replaces
// and destroys the one installed before. Returns the new object. Defined on
// POSIX builds only. A file larger than CL_KEYFILE_MAX_BYTES is no key file:
// it is neither read nor rewritten.
#define CL_KEYFILE_MAX_BYTES (1u << 20)
CLASSLIB_API cl_app* cl_app_install_keyfile(const char* path);

// A write to the settings file waits for the lock another writer holds for at most
// this long, then fails (the file as it was).
#define CL_KEYFILE_LOCK_WAIT_MS 10000u

// As cl_app_install_keyfile, with a write giving up on the lock after
// lock_wait_ms milliseconds instead of CL_KEYFILE_LOCK_WAIT_MS (0: at the
// first try). Defined on POSIX builds only.
CLASSLIB_API cl_app* cl_app_install_keyfile_lock_wait(const char* path, unsigned lock_wait_ms);

// As cl_app_install_keyfile, with the settings in the current user's registry,
// as the class library keeps them on the device: section S, entry E is the
// REG_DWORD value E of key HKEY_CURRENT_USER\Software\<key_name>\S. key_name
// (UTF-8) names the registry key of the program that loads the plug-ins, one
// name or a path of names separated by backslashes. Returns null, replacing
// nothing, for an empty key name or one with empty names. Keys are created
// by the first write. Defined on Windows builds only.
CLASSLIB_API cl_app* cl_app_install_registry(const char* key_name);

// Removes and destroys the current application object, if any.
CLASSLIB_API void cl_app_uninstall(void);

// Every read and write on app, after it happened. The strings live until the
// observer returns. reason is null on success. For a read, reason says why the
// default was returned although the store holds something (unreadable or
// unparseable file, a value that is not an integer, an unusable name) and ok
// is then zero; a plainly absent entry is a success.
typedef struct cl_profile_event {
    int is_write;
    const char16_t* section;
    const char16_t* entry;
    int value; // the value returned by a read, or the value written
    int ok;    // writes: nonzero when stored
    const char* reason;
} cl_profile_event;
typedef void (*cl_profile_observer_fn)(const cl_profile_event* event, void* user);
CLASSLIB_API void cl_app_set_observer(cl_app* app, cl_profile_observer_fn fn, void* user);

#ifdef __cplusplus
} // extern "C"
#endif
