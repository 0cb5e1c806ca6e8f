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
#include "os/own_output.h"
#include "os/process_tree.h"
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

namespace {

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

// The variable by which the second plghost.exe of run_apart learns of its pipe.
constexpr wchar_t apart_variable[] = L"PLGHOST_APART_HANDLE";

namespace {

// In the second plghost.exe: the pipe its status goes on, and its standard
// output and error as they were given.
HANDLE apart_said = nullptr;
HANDLE apart_out = nullptr, apart_err = nullptr;
bool apart_had_out = false, apart_had_err = false;

// Whether the standard output or error is still the one given: a trace
// written after the plug-in closed it went nowhere.
bool intact(int fd, DWORD which, HANDLE before) {
    return _get_osfhandle(fd) != -1 && GetStdHandle(which) == before && GetFileType(before) != FILE_TYPE_UNKNOWN;
}

// The status, what the plug-in closed (bit 0 stdout, bit 1 stderr) or where
// plghost's own write failed (bit 2 stdout, bit 3 stderr), and that errno.
void say_apart(unsigned char status, unsigned char what, unsigned char error) {
    const unsigned char bytes[3] = {status, what, error};
    DWORD written = 0;
    WriteFile(apart_said, bytes, 3, &written, nullptr);
    CloseHandle(apart_said);
}

// plghost's own write failed on a handle the plug-in left as it was: its
// own fault, said to the first plghost.exe, and the end of this one: a
// closed pipe or a full disk. A process started without working handles
// (detached, as a plug-in may start plghost.exe) writes to nowhere, as
// Windows programs do.
void end_on_own_output_failure(int fd, int error) {
    const HANDLE given = fd == 1 ? apart_out : apart_err;
    if (!(fd == 1 ? apart_had_out : apart_had_err) || (error != EPIPE && error != ENOSPC)) return;
    if (!intact(fd, fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, given)) return;
    say_apart(own_output_status, fd == 1 ? 4 : 8, static_cast<unsigned char>(error > 0 && error < 256 ? error : 5));
    ExitProcess(own_output_status);
}

} // namespace

apart_end run_apart(const std::function<int()>& body) {
    apart_end end;
    wchar_t text[32];
    if (GetEnvironmentVariableW(apart_variable, text, 32) - 1u < 31u) {
        // The second plghost.exe: body, then its status on the pipe.
        SetEnvironmentVariableW(apart_variable, nullptr);
        // An exception nobody handles ends the process with its code, as a
        // signal ends a POSIX one, rather than in Wine's debugger.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        SetUnhandledExceptionFilter(end_with_exception_code);
        apart_said = reinterpret_cast<HANDLE>(std::wcstoull(text, nullptr, 10));
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
        apart_out = out;
        apart_err = err;
        const bool had_out = GetFileType(out) != FILE_TYPE_UNKNOWN;
        const bool had_err = GetFileType(err) != FILE_TYPE_UNKNOWN;
        apart_had_out = had_out && _get_osfhandle(1) != -1;
        apart_had_err = had_err && _get_osfhandle(2) != -1;
        on_own_output_failure(end_on_own_output_failure);
        const unsigned char status = static_cast<unsigned char>(body());
        std::fflush(nullptr);
        say_apart(status,
                  static_cast<unsigned char>(
                      (had_out && (!intact(1, STD_OUTPUT_HANDLE, out) || std::ferror(stdout)) ? 1 : 0) |
                      (had_err && (!intact(2, STD_ERROR_HANDLE, err) || std::ferror(stderr)) ? 2 : 0)),
                  0);
        ExitProcess(status);
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        end.how = "cannot make a pipe: " + system_message(GetLastError());
        end.started = false;
        return end;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    SetEnvironmentVariableW(apart_variable,
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end)).c_str());
    std::fflush(nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = GetCommandLineW();
    const std::wstring self = module_file_name();
    // A job of its own, so that what the plug-in starts ends with the run;
    // suspended until it is in the job.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    const BOOL started = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    const DWORD why = GetLastError();
    const bool in_job = started && job != nullptr && AssignProcessToJobObject(job, info.hProcess);
    if (started) ResumeThread(info.hThread);
    SetEnvironmentVariableW(apart_variable, nullptr);
    CloseHandle(write_end);
    if (!started) {
        if (job != nullptr) CloseHandle(job);
        CloseHandle(read_end);
        end.how = "cannot start " + utf8(self) + ": " + system_message(why);
        end.started = false;
        return end;
    }
    CloseHandle(info.hThread);
    unsigned char said_bytes[3] = {0, 0, 0};
    DWORD n = 0;
    for (DWORD got = 0; n < 3 && ReadFile(read_end, said_bytes + n, 3 - n, &got, nullptr) && got > 0;)
        n += got;
    const unsigned char status = said_bytes[0], lost = n == 3 ? said_bytes[1] & 3 : 0;
    const unsigned char own_failed = n == 3 ? said_bytes[1] >> 2 : 0;
    CloseHandle(read_end);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    if (in_job) {
        end.leftovers = running_in_job(job, info.dwProcessId);
        TerminateJobObject(job, 1);
    }
    if (job != nullptr) CloseHandle(job);
    end.status = static_cast<int>(code);
    end.own = n == 3 && code == status;
    if (end.own && own_failed != 0) {
        end.own_output_fd = own_failed == 1 ? 1 : 2;
        end.own_output_error = said_bytes[2];
        return end;
    }
    if (end.own && lost != 0)
        end.broke = lost == 3   ? "closed plghost's standard output and error"
                    : lost == 1 ? "closed plghost's standard output"
                                : "closed plghost's standard error";
    if (!end.own) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        // Severity error: the system's codes (0xC...) and those a program
        // raises itself (0xE..., another compiler's C++ exception 0xE06D7363).
        const DWORD severity = code & 0xF0000000u;
        end.how = severity == 0xC0000000u || severity == 0xE0000000u
                      ? std::string("exception ") + hex
                      : "exit status " + std::to_string(code);
    }
    return end;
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
