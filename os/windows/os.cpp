// plghost's platform layer on Windows: the loader's calls, paths as UTF-16, and
// the settings in the registry under the host's own key.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "os/os.h"
#include "bytes/pe_imports.h"
#include "os/windows/win_text.h"

namespace os {
namespace {

using win::system_message;
using win::utf8;
using win::wide;

// The absolute form of a path, as the loader would see it; the path itself
// when it has none.
std::wstring full_path(const std::wstring& name) {
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n > 0 ? GetFullPathNameW(name.c_str(), n, full.data(), nullptr) : 0;
    full.resize(n);
    return full.empty() ? name : full;
}

// The running executable's path; empty when the system does not say.
std::wstring module_file_name() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The first DLL the plug-in imports that the loader cannot find: beside the
// plug-in, on the search path, or already known to the system (KnownDLLs,
// a DLL loaded). Empty when each is found, or the file cannot be read.
std::string missing_import(const std::wstring& plugin) {
    // Read at the table's offsets, never whole: a plug-in may be any size.
    bytes::reader file(utf8(plugin));
    const std::filesystem::path beside = std::filesystem::path(plugin).parent_path();
    for (const std::string& name : pe_imported_dlls(file)) {
        // The API sets are names of the system's own, never files.
        std::string lower = name;
        for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) continue;
        const std::wstring w = wide(name);
        std::error_code ec;
        if (std::filesystem::exists(beside / w, ec)) continue;
        if (SearchPathW(nullptr, w.c_str(), nullptr, 0, nullptr, nullptr) > 0) continue;
        if (GetModuleHandleW(w.c_str()) != nullptr) continue;
        if (HMODULE data = LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
            FreeLibrary(data);
            continue;
        }
        return name;
    }
    return {};
}

} // namespace

const bool loader_reports_refusal = true;

namespace {

// The file at path open for reading, shared for reading alone: none can
// replace, rename or remove it while it is held. INVALID_HANDLE_VALUE when
// it cannot be opened so.
HANDLE hold_file(const std::wstring& full) {
    return CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool regular(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Closes the handle with its owner.
struct held_file {
    HANDLE h;
    ~held_file() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

constexpr char not_regular[] = "not a regular file";

} // namespace

std::string plugin_file_refusal(const std::string& path) {
    const held_file file{hold_file(full_path(wide(path)))};
    return file.h == INVALID_HANDLE_VALUE || regular(file.h) ? std::string() : not_regular;
}

loaded_library load_library(const std::string& path) {
    // As with dlopen and a path: this file, never one found along the search
    // path; the DLLs it imports are looked for beside it first.
    const std::wstring full = full_path(wide(path));
    // Held until it is loaded: what is loaded is the file looked at. One that
    // cannot be held so (a writer has it open) is loaded as it is.
    const held_file file{hold_file(full)};
    if (file.h != INVALID_HANDLE_VALUE && !regular(file.h)) {
        loaded_library refused;
        refused.error = not_regular;
        return refused;
    }

    // A missing import is an error to report, not a dialog box to click away.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE library = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = library == nullptr ? GetLastError() : ERROR_SUCCESS;
    SetThreadErrorMode(old_mode, nullptr);
    loaded_library loaded;
    loaded.handle = library;
    // The DLL's entry point refused the process attach: a refusal, not an error.
    if (library == nullptr && code == ERROR_DLL_INIT_FAILED)
        loaded.refused = true;
    else if (library == nullptr)
        loaded.error = system_message(code);
    // The loader names no module: find which of the plug-in's imports it is.
    std::error_code ec;
    if (library == nullptr && code == ERROR_MOD_NOT_FOUND && std::filesystem::is_regular_file(full, ec)) {
        const std::string missing = missing_import(full);
        loaded.error += missing.empty()
                            ? " (every DLL it imports is found: one that those import is missing)"
                            : ": " + missing +
                                  ", which it imports, is found neither beside it nor on the "
                                  "search path";
    }
    return loaded;
}

void* find_symbol(void* library, const char* name) {
    const FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    void* symbol = nullptr;
    static_assert(sizeof proc == sizeof symbol);
    std::memcpy(&symbol, &proc, sizeof symbol);
    return symbol;
}

void unload_library(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string executable_dir() {
    const std::wstring self = module_file_name();
    const auto slash = self.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string(".") : utf8(self.substr(0, slash));
}

void binary_stdio() {
    // The C runtime would write every "\n" as "\r\n".
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Wine runs a PE build's programs itself: no emulator is read, and none is
// named.
std::string ignored_emulator() {
    return {};
}

std::string self_executable() {
    return utf8(module_file_name());
}

bool library_resident(const std::string& path) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              full_path(wide(path)).c_str(), &module) != 0;
}

std::string make_temp_dir(const char* purpose) {
    // Read once, at the first call, before any plug-in is loaded: a plug-in
    // that points TMP elsewhere moves nothing of plghost's.
    static const std::wstring base = [] {
        wchar_t path[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, path);
        return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
    }();
    if (base.empty()) return {};
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring dir =
            base + L"plghost-" + wide(purpose) + L"-" +
            std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64() % 100000);
        if (CreateDirectoryW(dir.c_str(), nullptr)) return utf8(dir);
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

} // namespace os
