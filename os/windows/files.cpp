// Files on Windows: paths as UTF-16, replace_file by a temporary file and
// MoveFileExW.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/files.h"
#include "os/windows/win_text.h"

namespace os {
namespace {

using win::system_message;
using win::utf8;
using win::wide;

// The temporary files of replace_file: "<name>.XXXXXX.tmp", six letters or
// digits, as on POSIX.
constexpr int random_letters = 6;
constexpr wchar_t temporary_suffix[] = L".tmp";

bool is_temporary_name(const std::wstring& name, const std::wstring& base) {
    const std::size_t suffix = std::wcslen(temporary_suffix);
    if (name.size() != base.size() + 1 + random_letters + suffix) return false;
    if (_wcsnicmp(name.c_str(), base.c_str(), base.size()) != 0 || name[base.size()] != L'.')
        return false;
    if (_wcsicmp(name.c_str() + name.size() - suffix, temporary_suffix) != 0) return false;
    for (std::size_t i = base.size() + 1; i < base.size() + 1 + random_letters; ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')))
            return false;
    }
    return true;
}

// Removes what killed writers left beside target: that pattern, plain files
// (no folders, no links), last written over a minute ago.
void remove_stale_temporaries(const std::wstring& target) {
    const auto slash = target.find_last_of(L"\\/");
    const std::wstring dir = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((target + L".*" + temporary_suffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    auto ticks = [](const FILETIME& t) {
        return ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    constexpr ULONGLONG minute = 60ull * 10'000'000; // in 100 ns
    do {
        const std::wstring name = found.cFileName;
        if (!is_temporary_name(name, base)) continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (ticks(now_time) - ticks(found.ftLastWriteTime) <= minute) continue;
        DeleteFileW((dir + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9: the system opens the device
// whatever the folder, and with any extension ("nul.bmp"), and ignores
// trailing dots and spaces ("CON .txt").
bool reserved_device_name(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/:");
    std::wstring stem = slash == std::wstring::npos ? path : path.substr(slash + 1);
    stem = stem.substr(0, stem.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.pop_back();
    for (auto& c : stem)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    return stem.size() == 4 &&
           (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

} // namespace

std::string absolute_path(const std::string& path) {
    // Not GetFullPathNameW: it turns "nul.bmp" into "\\.\nul", which then
    // could not be told from a name the user gave.
    std::error_code ec;
    const std::filesystem::path p(wide(path));
    if (p.is_absolute()) return path;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return path;
    return utf8((here / p).wstring());
}

std::string output_refusal(const std::string& path) {
    const std::wstring target = wide(path);
    // The device namespace: \\.\PIPE\x, \\.\COM10, ...
    if (reserved_device_name(target) || target.rfind(L"\\\\.\\", 0) == 0 ||
        target.rfind(L"//./", 0) == 0)
        return "a reserved device name";
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "not a regular file";
    return {};
}

namespace {

// A new file beside target holding bytes, flushed to disk; its name, or
// empty with error set (and nothing left behind).
std::wstring write_temporary(const std::wstring& target, std::string_view bytes,
                             std::string& error) {
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    static const wchar_t letters[] =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t seed = (std::uint64_t(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
                         std::uint64_t(reinterpret_cast<std::uintptr_t>(&temp));
    // CREATE_NEW fails on anything already there, a planted link included.
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L".";
        for (int i = 0; i < random_letters; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            temp += letters[(seed >> 33) % 62];
        }
        temp += temporary_suffix;
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file beside it: " + system_message(GetLastError());
        return {};
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file);
    if (!ok) error = "cannot write: " + system_message(GetLastError());
    CloseHandle(file);
    if (ok) return temp;
    DeleteFileW(temp.c_str());
    return {};
}

} // namespace

replace_outcome replace_file(const std::string& path, std::string_view bytes, std::string& error,
                             const still_as_read& is_read) {
    const std::wstring target = wide(path);
    if (std::string why = output_refusal(path); !why.empty()) {
        error = why;
        return replace_outcome::failed;
    }
    // Refused as the settings store refuses one; the rename would fail later.
    if (const DWORD attributes = GetFileAttributesW(target.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "read-only";
        return replace_outcome::failed;
    }
    const std::wstring temp = write_temporary(target, bytes, error);
    if (temp.empty()) return replace_outcome::failed;
    // No exchange in one step here: the look comes just before the rename.
    if (is_read && !is_read(path)) {
        DeleteFileW(temp.c_str());
        return replace_outcome::changed;
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace: " + system_message(GetLastError());
        DeleteFileW(temp.c_str());
        return replace_outcome::failed;
    }
    remove_stale_temporaries(target);
    return replace_outcome::replaced;
}

} // namespace os
