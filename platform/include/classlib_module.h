// Extension-module registration with the class library.
//
// An extension module initialises a registration record of its own with its
// instance handle when it is loaded, creates a resource-chain link for it,
// which the library owns from then on, and terminates the record when it is
// unloaded. The loading program can list what is registered and watch it
// change.
#pragma once

#include "classlib_app.h"

#ifdef __cplusplus
extern "C" {
#endif

// Zeroed by the module before the first call; its contents are the library's.
typedef struct cl_ext_module {
    void* instance;
    void* links;
    int initialised;
} cl_ext_module;

// Registers module for instance. Nonzero on success; zero means the load must
// be refused.
CLASSLIB_API int cl_ext_module_init(cl_ext_module* module, void* instance);

// Creates the resource-chain link of module and hands it to the library.
// is_system is 0 for a module that is not one of the library's own. Returns
// null when the link could not be allocated; the module stays registered.
CLASSLIB_API void* cl_ext_link_create(cl_ext_module* module, int is_system);

// Unregisters module and frees its links. this_module_only nonzero leaves
// every other registration alone; zero unregisters every module.
CLASSLIB_API void cl_ext_module_term(cl_ext_module* module, int this_module_only);

// --- The loading program's and the tests' side ----------------------------

CLASSLIB_API int cl_ext_registered_count(void);
// Registrations refused since the process started: a module that asked to
// register and was turned away. plghost tells a refused load by this growing,
// not by the registered count standing still (a module need not register).
CLASSLIB_API int cl_ext_refused_count(void);
// The instance handle of the index-th registered module, in the order they
// registered; null past the end.
CLASSLIB_API void* cl_ext_registered_instance(int index);
// Nonzero when a module with this instance handle is registered.
CLASSLIB_API int cl_ext_is_registered(void* instance);
// Links currently held for the module registered with this instance handle.
CLASSLIB_API int cl_ext_link_count(void* instance);

// The next `count` initialisations fail (for tests of refused loads).
CLASSLIB_API void cl_ext_fail_next_init(int count);
// The next `count` link allocations fail.
CLASSLIB_API void cl_ext_fail_next_link(int count);

// registered is 1 when instance was registered, 0 when it was unregistered.
typedef void (*cl_ext_observer_fn)(int registered, void* instance, void* user);
CLASSLIB_API void cl_ext_set_observer(cl_ext_observer_fn fn, void* user);

#ifdef __cplusplus
} // extern "C"
#endif
