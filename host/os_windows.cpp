// plghost's platform layer on Windows: the loader's calls, paths as UTF-16, and
// the settings in the registry under the host's own key.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "classlib_app.h"
#include "os.h"

namespace os {
namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? utf8(std::wstring(text, n)) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    const std::string code_text = "error " + std::to_string(code);
    return message.empty() ? code_text : message + " (" + code_text + ")";
}

std::wstring registry_path(const std::string& host_key) { return L"Software\\" + wide(host_key); }

} // namespace

void* load_library(const std::string& path, std::string& error) {
    // As with dlopen and a path: this file, never one found along the search
    // path; the DLLs it imports are looked for beside it first.
    const std::wstring name = wide(path);
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n > 0 ? GetFullPathNameW(name.c_str(), n, full.data(), nullptr) : 0;
    full.resize(n);
    if (full.empty()) full = name;

    // A missing import is an error to report, not a dialog box to click away.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE library = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = library == nullptr ? GetLastError() : ERROR_SUCCESS;
    SetThreadErrorMode(old_mode, nullptr);
    if (library == nullptr) {
        // The module's entry point refused the process attach: no error, a refusal.
        if (code == ERROR_DLL_INIT_FAILED)
            error.clear();
        else
            error = system_message(code);
    }
    return library;
}

void* find_symbol(void* library, const char* name) {
    const FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    void* symbol = nullptr;
    static_assert(sizeof proc == sizeof symbol);
    std::memcpy(&symbol, &proc, sizeof symbol);
    return symbol;
}

void unload_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return ".";
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const auto slash = buffer.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string(".") : utf8(buffer.substr(0, slash));
}

// The settings are in the registry, not in a file.
std::string default_settings_path() { return {}; }

const char* plugin_file_name() { return "DAZ_UVAZIVAD.plg"; }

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

void binary_stdio() {
    // The C runtime would write every "\n" as "\r\n".
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace os
