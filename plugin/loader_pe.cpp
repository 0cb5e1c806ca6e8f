// A PE DLL gets its loader notifications through its entry point, whose result
// the loader honours: refusing the process attach makes LoadLibrary fail.
#include <windows.h>

#include "attach.h"

static_assert(DLL_PROCESS_DETACH == static_cast<int>(loader_reason::process_detach));
static_assert(DLL_PROCESS_ATTACH == static_cast<int>(loader_reason::process_attach));
static_assert(DLL_THREAD_ATTACH == static_cast<int>(loader_reason::thread_attach));
static_assert(DLL_THREAD_DETACH == static_cast<int>(loader_reason::thread_detach));

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason > DLL_THREAD_DETACH) return TRUE;
    return attach_notify(instance, static_cast<loader_reason>(reason)) != 0 ? TRUE : FALSE;
}
