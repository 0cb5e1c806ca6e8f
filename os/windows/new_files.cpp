// New files and folders on Windows: each folder made is opened at once
// (FILE_FLAG_OPEN_REPARSE_POINT: a link is seen as one, not followed) and
// held without FILE_SHARE_DELETE, so it cannot be renamed or replaced while
// this runs; files are created with CREATE_NEW, which takes no existing name,
// a link included. The undo deletes by those handles.
#include "os/new_files.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "os/windows/win_text.h"

namespace os {

namespace {

constexpr DWORD held_share = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD not_followed = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// Whether the folder h holds anything but "." and "..", read through h (a
// listing by path would meet h's share mode): 0 no, 1 yes, -1 h is no folder.
int holds_entries(HANDLE h) {
    alignas(8) char listing[4096];
    auto what = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(h, what, listing, sizeof listing)) {
        for (const char* at = listing;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") return 1;
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
        what = FileIdBothDirectoryInfo;
    }
    return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
}

// A handle of path when it is an empty folder and no link, else
// INVALID_HANDLE_VALUE, with full set when it is a folder with something in it.
HANDLE open_folder(const std::wstring& path, DWORD access, bool& full) {
    HANDLE h =
        CreateFileW(path.c_str(), access | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    held_share, nullptr, OPEN_EXISTING, not_followed, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const int entries = holds_entries(h);
    full = entries > 0;
    if (entries != 0 || !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

void delete_by_handle(HANDLE h) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
}

} // namespace

struct new_files::state {
    std::vector<HANDLE> held;           // folders found, closed at the end
    std::vector<HANDLE> folders, files; // made here, in that order
    std::wstring folder;
    std::string folder_path;
};

new_files::new_files() : state_(std::make_unique<state>()) {}

new_files::~new_files() {
    for (auto* list : {&state_->files, &state_->folders, &state_->held})
        for (HANDLE h : *list) CloseHandle(h);
}

std::string new_files::make_folder(const std::string& path) {
    namespace fs = std::filesystem;
    state& s = *state_;
    s.folder_path = path;
    const fs::path whole(win::wide(path));
    fs::path walked;
    std::size_t left = std::distance(whole.begin(), whole.end());
    for (const fs::path& part : whole) {
        walked /= part;
        const bool last = --left == 0;
        const std::wstring at = walked.wstring();
        if (part == walked.root_name() || part == walked.root_directory() || part.empty()) continue;
        const DWORD attributes = GetFileAttributesW(at.c_str());
        const bool there = attributes != INVALID_FILE_ATTRIBUTES;
        if (there && !last && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue; // a parent, as it is
        if (!there && CreateDirectoryW(at.c_str(), nullptr)) {
            bool full = false;
            HANDLE h = open_folder(at, DELETE, full);
            if (h == INVALID_HANDLE_VALUE) {
                return "cannot create " + path + ": " + win::utf8(at) +
                       " was replaced while it was made";
            }
            s.folders.push_back(h);
            continue;
        }
        const DWORD error = there ? ERROR_ALREADY_EXISTS : GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return "cannot create " + path + ": " + win::system_message(error);
        const DWORD now = GetFileAttributesW(at.c_str());
        const bool link = now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!last)
            return "cannot create " + path + ": " + win::utf8(at) + " exists and is not a folder";
        if (link) return path + " is a link: name a new or an empty folder";
        bool full = false;
        HANDLE h = open_folder(at, 0, full);
        if (full) return path + " exists and is not empty: name a new or an empty folder";
        if (h == INVALID_HANDLE_VALUE) return path + " exists and is not a folder";
        s.held.push_back(h);
    }
    s.folder = whole.wstring();
    return {};
}

std::string new_files::write_file(const std::string& name, std::string_view bytes) {
    state& s = *state_;
    const std::string shown = s.folder_path + (s.folder_path.back() == '/' ? "" : "/") + name;
    HANDLE h = CreateFileW((s.folder + L"\\" + win::wide(name)).c_str(), GENERIC_WRITE | DELETE, 0,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "cannot write " + shown + ": " + win::system_message(GetLastError());
    s.files.push_back(h);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0)
            return "cannot write " + shown + ": " + win::system_message(GetLastError());
        done += n;
    }
    return {};
}

void new_files::undo() {
    state& s = *state_;
    for (auto h = s.files.rbegin(); h != s.files.rend(); ++h) delete_by_handle(*h);
    // A folder something else has put a file in stays (the deletion fails).
    for (auto h = s.folders.rbegin(); h != s.folders.rend(); ++h) delete_by_handle(*h);
    s.files.clear();
    s.folders.clear();
}

} // namespace os
