#include "attach.h"

cl_ext_module extension_module{};

int attach_notify(void* instance, loader_reason reason) {
    switch (reason) {
    case loader_reason::process_attach:
        if (cl_ext_module_init(&extension_module, instance) == 0) return 0;
        // The class library owns the link from here on. A link that could not
        // be allocated leaves the module registered without one.
        cl_ext_link_create(&extension_module, 0);
        return 1;
    case loader_reason::process_detach:
        cl_ext_module_term(&extension_module, 1);
        return 1;
    case loader_reason::thread_attach:
    case loader_reason::thread_detach:
        break;
    }
    return 1;
}
