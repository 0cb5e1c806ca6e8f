#include "view/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace view {

file_watch::file_watch(const std::string& path, std::function<void()> on_change)
    : on_change_(std::move(on_change)) {
    const std::filesystem::path p(path);
    // A bare name such as "a.so" has no parent, so the current folder is watched.
    folder_ = p.has_parent_path() ? p.parent_path().string() : ".";
    name_ = p.filename().string();
}

file_watch::~file_watch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0) close(inotify_);
    if (stop_ >= 0) close(stop_);
}

bool file_watch::start(std::string& error) {
    // Non-blocking reads let run empty the queue and return to poll, where it also sees stop_.
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (inotify_ < 0 || stop_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Every way a build ends with a new file there: written in place, renamed
    // over, created, or removed first.
    const std::uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO |
                               IN_MOVED_FROM | IN_DELETE | IN_ATTRIB;
    if (inotify_add_watch(inotify_, folder_.c_str(), mask) < 0) {
        error = folder_ + ": " + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void file_watch::run() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        bool ours = false;
        for (;;) {
            const ssize_t n = read(inotify_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // A lost batch may have held ours.
                if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && name_ == e->name)) ours = true;
                // Events vary in length: the header is followed by e->len bytes of name, which may
                // be 0.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        if (ours) on_change_();
    }
}

} // namespace view
