// The plug-in's output held apart: the POSIX and Windows halves of each step
// first, then the steps.
#include "os/plugin_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <io.h>

#include "os/windows/standard_handles.h"
#include "os/windows/win_text.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "os/os.h"

namespace os {

namespace {

#if defined(_WIN32)
// One stream's file: made new (by the first plghost.exe of run_apart, and
// removed when the last handle to it closes, however the processes end), or
// opened as that one made it (the second's).
int open_file(const std::string& base, int fd, bool make) {
    const std::wstring path = win::wide(base + (fd == 1 ? "-out" : "-err"));
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 make ? CREATE_NEW : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_TEMPORARY | (make ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (file < 0) CloseHandle(h);
    return file;
}

// Both files made new, their descriptors in made; the path they begin with,
// or empty.
std::string make_files(int (&made)[2]) {
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) return {};
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string base = win::utf8(std::wstring(dir, n)) + "plghost-printed-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++counter) + "-" + std::to_string(GetTickCount64() % 100000);
        made[0] = open_file(base, 1, true);
        made[1] = made[0] < 0 ? -1 : open_file(base, 2, true);
        if (made[1] >= 0) return base;
        if (made[0] >= 0) _close(made[0]);
        made[0] = -1;
    }
    return {};
}

void identify(int fd, std::uint64_t (&id)[2]) {
    id[0] = static_cast<std::uint64_t>(_get_osfhandle(fd));
    id[1] = 0;
}
bool still(int fd, const std::uint64_t (&id)[2]) {
    return fd >= 0 && static_cast<std::uint64_t>(_get_osfhandle(fd)) == id[0];
}

DWORD which_handle(int fd) {
    return fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

int duplicate(int fd) {
    return _get_osfhandle(fd) == -1 ? -1 : _dup(fd);
}

// The standard handle while plghost moves descriptor fd: a copy of fd's
// handle made at the first hold, which nothing of plghost's closes (each
// _dup2 onto fd closes the handle fd had), so that what took it from
// GetStdHandle (a plug-in's WriteFile, a C run-time of the plug-in's own,
// started while its output was held) writes where plghost's output goes, as
// it would without the hold, and never to a handle closed and given again.
HANDLE kept_standard[3] = {};

// Whether fd may be held: its standard handle is the kept copy (made now, and
// run_apart told, at the first hold); false when the plug-in replaced it.
bool may_hold(int fd) {
    const DWORD which = which_handle(fd);
    if (kept_standard[fd] != nullptr) return GetStdHandle(which) == kept_standard[fd];
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (h == INVALID_HANDLE_VALUE || GetStdHandle(which) != h ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    kept_standard[fd] = copy;
    SetStdHandle(which, copy);
    standard_handle_moved(fd, copy);
    return true;
}

// fd onto from's file, the standard handle kept as it was (the C run-time's
// _dup2 moves it to fd's new handle); false when it failed.
bool point(int from, int fd) {
    const bool moved = _dup2(from, fd) == 0;
    SetStdHandle(which_handle(fd), kept_standard[fd]);
    return moved;
}

// fd still the file given at the hold, an open one, and its standard handle
// still the kept one.
bool untouched(int fd, std::uintptr_t installed) {
    const HANDLE h = reinterpret_cast<HANDLE>(installed);
    return static_cast<std::uintptr_t>(_get_osfhandle(fd)) == installed &&
           GetStdHandle(which_handle(fd)) == kept_standard[fd] && GetFileType(h) == FILE_TYPE_DISK;
}

// What fd's file holds, at most max bytes of it.
void take_all(int fd, std::size_t max, std::string& text, std::uint64_t& more) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size{}, start{};
    if (!GetFileSizeEx(h, &size) || !SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return;
    const std::uint64_t all = static_cast<std::uint64_t>(size.QuadPart);
    text.resize(all < max ? std::size_t(all) : max);
    DWORD got = 0;
    if (!text.empty() && !ReadFile(h, text.data(), DWORD(text.size()), &got, nullptr)) got = 0;
    text.resize(got);
    more = all - got;
}

void empty(int fd) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const LARGE_INTEGER start{};
    SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
}

void close_fd(int fd) {
    _close(fd);
}

#else
void identify(int fd, std::uint64_t (&id)[2]) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    id[0] = static_cast<std::uint64_t>(st.st_dev);
    id[1] = static_cast<std::uint64_t>(st.st_ino);
}
bool still(int fd, const std::uint64_t (&id)[2]) {
    std::uint64_t now[2] = {0, 0};
    if (fd < 0) return false;
    identify(fd, now);
    return (id[0] != 0 || id[1] != 0) && now[0] == id[0] && now[1] == id[1];
}

// A file in memory, or else an unnamed one in the temporary folder.
int new_file() {
    const int fd = ::memfd_create("plug-in output", MFD_CLOEXEC);
    if (fd >= 0) return fd;
    const char* dir = std::getenv("TMPDIR");
    return ::open(dir != nullptr && *dir == '/' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int duplicate(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool point(int from, int fd) {
    return ::dup2(from, fd) == fd;
}

bool untouched(int fd, const std::uint64_t (&file_id)[2]) {
    return still(fd, file_id);
}

void take_all(int fd, std::size_t max, std::string& text, std::uint64_t& more) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
    const std::uint64_t all = static_cast<std::uint64_t>(st.st_size);
    text.resize(all < max ? std::size_t(all) : max);
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? std::size_t(got) : 0);
    more = all - text.size();
}

void empty(int fd) {
    if (::ftruncate(fd, 0) == 0) ::lseek(fd, 0, SEEK_SET);
}

void close_fd(int fd) {
    ::close(fd);
}

bool may_hold(int) {
    return true;
}
#endif

} // namespace

plugin_output::plugin_output() {
#if defined(_WIN32)
    base_ = made_once("PLGHOST_PRINTED", [this] { return make_files(made_); }).value;
#else
    for (stream& s : streams_) {
        s.file = new_file();
        if (s.file >= 0) identify(s.file, s.file_id);
    }
#endif
}

plugin_output::~plugin_output() {
    if (held_) release(0);
    for (stream& s : streams_)
        if (still(s.file, s.file_id)) close_fd(s.file);
#if defined(_WIN32)
    for (const int file : made_)
        if (file >= 0) close_fd(file);
#endif
}

void plugin_output::hold() {
    if (held_) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (stream& s : streams_) hold(s);
    held_ = true;
}

void plugin_output::hold(stream& s) {
    if (s.lost) return;
    if (!still(s.file, s.file_id)) {
        // Made again when the plug-in closed it (on Windows, made here).
#if defined(_WIN32)
        if (base_.empty()) return;
        s.file = open_file(base_, s.fd, false);
#else
        s.file = new_file();
#endif
        if (s.file < 0) return;
        identify(s.file, s.file_id);
    }
    if (!may_hold(s.fd)) {
        s.lost = true;
        return;
    }
    s.saved = duplicate(s.fd);
    if (s.saved < 0) return;
    identify(s.saved, s.saved_id);
    if (!point(s.file, s.fd)) {
        close_fd(s.saved);
        return;
    }
#if defined(_WIN32)
    s.installed = static_cast<std::uintptr_t>(_get_osfhandle(s.fd));
#endif
    s.held = true;
}

plugin_output::released plugin_output::release(std::size_t max) {
    released r;
    if (!held_) return r;
    std::fflush(stdout);
    std::fflush(stderr);
    r.out = release(streams_[0], max);
    r.err = release(streams_[1], max);
    held_ = false;
    return r;
}

plugin_output::printed plugin_output::release(stream& s, std::size_t max) {
    printed p;
    if (!s.held) return p;
    s.held = false;
#if defined(_WIN32)
    const bool ours = untouched(s.fd, s.installed);
#else
    const bool ours = untouched(s.fd, s.file_id);
#endif
    if (ours) {
        take_all(s.fd, max, p.text, p.more);
        empty(s.fd);
        point(s.saved, s.fd);
    } else {
        s.lost = true;
    }
    // Closed only where it is still the copy made: the plug-in may have
    // closed it, and its number gone to a file of the plug-in's.
    if (still(s.saved, s.saved_id)) close_fd(s.saved);
    s.saved = -1;
    return p;
}

plugin_output::released plugin_output::left(std::size_t max) const {
    released r;
    for (const auto& [s, p] : {std::pair{&streams_[0], &r.out}, std::pair{&streams_[1], &r.err}}) {
#if defined(_WIN32)
        if (const int file = made_[s->fd - 1]; file >= 0) take_all(file, max, p->text, p->more);
#else
        if (still(s->file, s->file_id)) take_all(s->file, max, p->text, p->more);
#endif
    }
    return r;
}

} // namespace os
