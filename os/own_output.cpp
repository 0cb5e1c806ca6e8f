// plghost's own writes to its standard output and error.
#include "os/own_output.h"

#include <fcntl.h>
#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#else
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <ctime>

namespace os {

namespace {

own_output_failure first_failure;
void (*failure_hook)(int, int) = nullptr;

// Writes and flushes; errno tells a failure.
bool put(std::FILE* stream, const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

} // namespace

void hold_standard_descriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
#endif
}

bool write_own(std::FILE* stream, const std::string& text) {
#if defined(_WIN32)
    const bool ok = put(stream, text);
    // The C run-time turns a pipe's ERROR_NO_DATA (its reader gone) into
    // EINVAL, which a write to a pipe has no other cause for.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!ok && errno == EINVAL && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE) errno = EPIPE;
#else
    // A closed pipe answers EPIPE here rather than ending the process: the
    // signal is held back for the write, and taken back if it came.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const bool ok = put(stream, text);
    const int error = errno;
    if (!ok && error == EPIPE && !was_pending) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
#endif
    if (ok) return true;
    const int fd = stream == stdout ? 1 : stream == stderr ? 2 : 0;
    const int error_now = errno != 0 ? errno : EIO;
    if (fd == 0) return false;
    if (first_failure.error == 0) first_failure = {fd, error_now};
    if (failure_hook != nullptr) failure_hook(fd, error_now);
    return false;
}

own_output_failure own_output_failed() {
    return first_failure;
}

void on_own_output_failure(void (*hook)(int fd, int error)) {
    failure_hook = hook;
}

} // namespace os
