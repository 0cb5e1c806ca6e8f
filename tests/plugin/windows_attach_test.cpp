// The plug-in's DLL entry point under the real loader: a refused registration
// makes LoadLibrary fail, leaves nothing registered and nothing loaded; a good
// load registers the module under its instance handle with one resource-chain
// link; thread notifications change nothing; unloading unregisters this module
// only. The host side of the class library is this program's own import, so the
// plug-in shares it.
//     windows_attach_test DAZ_UVAZIVAD.plg
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "classlib_module.h"

namespace {

int failures = 0;
int events = 0;

void check(const std::string& what, bool ok) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

void on_registration(int, void*, void*) { ++events; }

bool resident(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: windows_attach_test DLL\n");
        return 2;
    }
    const std::wstring path(argv[1], argv[1] + std::strlen(argv[1]));
    const wchar_t* name = L"DAZ_UVAZIVAD.plg";
    cl_ext_set_observer(on_registration, nullptr);

    // Another module's registration, which nothing below may disturb.
    static cl_ext_module other{};
    check("another module registers", cl_ext_module_init(&other, &other) != 0);
    events = 0;

    cl_ext_fail_next_init(1);
    SetLastError(0);
    HMODULE refused = LoadLibraryW(path.c_str());
    const DWORD error = GetLastError();
    check("refused registration: LoadLibrary fails", refused == nullptr);
    check("refused registration: ERROR_DLL_INIT_FAILED (" + std::to_string(error) + ")",
          error == ERROR_DLL_INIT_FAILED);
    check("refused registration: nothing registered, no event",
          cl_ext_registered_count() == 1 && events == 0);
    check("refused registration: the module is not left loaded", !resident(name));
    if (refused != nullptr) FreeLibrary(refused);

    HMODULE module = LoadLibraryW(path.c_str());
    check("load succeeds afterwards", module != nullptr);
    if (module == nullptr) return 1;
    check("registered under its instance handle", cl_ext_is_registered(module) != 0 && events == 1);
    check("one resource-chain link", cl_ext_link_count(module) == 1);

    std::thread([] {}).join();
    std::thread([] {}).join();
    check("thread attach and detach change nothing",
          cl_ext_registered_count() == 2 && cl_ext_link_count(module) == 1 && events == 1);

    FreeLibrary(module);
    check("unload unregisters it", cl_ext_is_registered(module) == 0 && events == 2);
    check("unload leaves the other module registered", cl_ext_registered_count() == 1);
    check("unload unmaps it", !resident(name));

    cl_ext_fail_next_link(1);
    module = LoadLibraryW(path.c_str());
    check("a link that cannot be allocated does not refuse the load",
          module != nullptr && cl_ext_is_registered(module) != 0 && cl_ext_link_count(module) == 0);
    if (module != nullptr) FreeLibrary(module);

    cl_ext_module_term(&other, 1);
    cl_ext_set_observer(nullptr, nullptr);
    std::printf(failures == 0 ? "all passed\n" : "%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
