// plghost's settings store on Windows: the class library's registry store,
// under HKEY_CURRENT_USER\Software\<host key>.
#include <windows.h>

#include "classlib_app.h"
#include "host/settings.h"
#include "os/windows/win_text.h"

namespace host {
namespace {

std::wstring registry_path(const std::string& host_key) {
    return L"Software\\" + os::win::wide(host_key);
}

} // namespace

// The settings are in the registry, not in a file.
std::string default_settings_path() {
    return {};
}

bool install_settings(const std::string&, const std::string& host_key, std::string& error) {
    if (cl_app_install_registry(host_key.c_str()) == nullptr) {
        error = "bad host key \"" + host_key + "\" (names separated by backslashes)";
        return false;
    }
    return true;
}

void remove_settings(const std::string&, const std::string& host_key) {
    if (host_key.empty()) return;
    RegDeleteTreeW(HKEY_CURRENT_USER, registry_path(host_key).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, registry_path(host_key).c_str());
}

} // namespace host
