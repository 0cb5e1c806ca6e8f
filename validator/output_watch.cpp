#include "validator/output_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <utility>

namespace validate {

namespace {

constexpr std::size_t kept = 4096;

#if defined(_WIN32)
int open_new(const std::string& path) {
    return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_APPEND | _O_BINARY,
                 _S_IREAD | _S_IWRITE);
}
int open_reader(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY);
}
int dup_fd(int fd) { return _dup(fd); }
int dup2_fd(int from, int to) { return _dup2(from, to); }
int close_fd(int fd) { return _close(fd); }
long long read_at(int fd, long long at, char* buf, unsigned n) {
    if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
    return _read(fd, buf, n);
}
void write_fd(int fd, const char* buf, unsigned n) { (void)_write(fd, buf, n); }
// A plug-in may write to the process's standard handles rather than through
// the C run-time's descriptors.
void point_std_handle(int fd) {
    SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                 reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}
#else
int open_new(const std::string& path) {
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_APPEND | O_CLOEXEC,
                  0600);
}
int open_reader(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}
int dup_fd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int dup2_fd(int from, int to) { return ::dup2(from, to); }
int close_fd(int fd) { return ::close(fd); }
long long read_at(int fd, long long at, char* buf, unsigned n) {
    return ::pread(fd, buf, n, off_t(at));
}
void write_fd(int fd, const char* buf, unsigned n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, buf, n);
        if (w <= 0) return;
        buf += w;
        n -= unsigned(w);
    }
}
void point_std_handle(int) {}
#endif

} // namespace

output_watch::output_watch(const std::string& dir) {
    std::fflush(nullptr);
    for (int i = 0; i < 2; ++i) {
        stream& s = streams_[i];
        const std::string path = dir + (i == 0 ? "/printed-out" : "/printed-err");
        const int file = open_new(path);
        if (file < 0) continue;
        s.reader = open_reader(path);
        s.saved = dup_fd(i + 1);
        if (s.reader < 0 || s.saved < 0 || dup2_fd(file, i + 1) < 0) {
            for (int* fd : {&s.reader, &s.saved})
                if (*fd >= 0) close_fd(std::exchange(*fd, -1));
        } else {
            s.fd = i + 1;
            point_std_handle(s.fd);
        }
        close_fd(file);
    }
}

output_watch::~output_watch() {
    take();
    for (stream& s : streams_) {
        if (s.fd < 0) continue;
        dup2_fd(s.saved, s.fd);
        point_std_handle(s.fd);
        close_fd(s.saved);
        close_fd(s.reader);
    }
}

output_watch::printed output_watch::take() {
    std::fflush(nullptr);
    printed p;
    p.out = take(streams_[0]);
    p.err = take(streams_[1]);
    return p;
}

// Everything new is passed on; the first 4 KiB of it are kept.
std::string output_watch::take(stream& s) {
    std::string first;
    if (s.fd < 0) return first;
    char buf[16384];
    for (;;) {
        const long long n = read_at(s.reader, s.at, buf, sizeof buf);
        if (n <= 0) break;
        s.at += n;
        write_fd(s.saved, buf, unsigned(n));
        if (first.size() < kept) first.append(buf, std::min<std::size_t>(std::size_t(n), kept - first.size()));
    }
    return first;
}

} // namespace validate
