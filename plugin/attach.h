// Registration with the host's class library while the module is loaded.
#pragma once

#include "classlib_module.h"

// The loader's notifications, numbered as the device's loader numbers them.
enum class loader_reason : int {
    process_detach = 0,
    process_attach = 1,
    thread_attach = 2,
    thread_detach = 3,
};

// The module's registration record; its contents are the class library's.
extern cl_ext_module extension_module;

// Runs the attach and detach logic for one notification. Returns 0 to refuse
// the load (a failed registration at process attach), 1 otherwise.
int attach_notify(void* instance, loader_reason reason);
