/*
 * Replaces a file on Windows by writing the bytes to a temporary file next to the target, flushing
 * it and renaming it over the target. A failure at any step ends in false with a reason in error.
 */
#include <windows.h>

#include <string>

#include "os_files.h"
#include "win_text.h"

namespace os {

bool replace_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::string& error) {
    const std::wstring target = win::wide(path);
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails on anything already there, a planted link included.
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        // Process id and tick count keep names apart; adding attempt gives each retry a new one.
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount() + attempt) + L".tmp";
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken is worth another try.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file beside it: " + win::system_message(GetLastError());
        return false;
    }
    DWORD written = 0;
    // A short write counts as a failure too.
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file);
    if (!ok) error = "cannot write: " + win::system_message(GetLastError());
    // Opened without sharing, the file must be closed before it can be renamed or deleted.
    CloseHandle(file);
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace: " + win::system_message(GetLastError());
        DeleteFileW(temp.c_str());
        return false;
    }
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

} // namespace os
