// Settings in a GLib key file. The file is read afresh for every read and
// write, because another process (or the user's editor) may change it between
// calls. A write takes an advisory lock on "<file>.lock" beside it (flock(2),
// which every writer of this store takes, and a script can take with
// flock(1)), reads the file under the lock, changes the one entry and
// replaces the file through a temporary file and a rename: two writers never
// undo each other's entries, and a crash mid-write leaves the old file or the
// new one. Reads take no lock: a rename shows them one whole file or the other.
// Against a writer that takes no lock, the file is looked at once more just
// before the rename, and the change redone on what that writer stored.
// What the text says and how an entry is changed in it is keyfile_format's;
// this file holds the files, the lock and the retries.
#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "keyfile_format.h"
#include "os/files.h"
#include "settings_store.h"

namespace classlib {
namespace {

// Not read into memory to find out that a file is no settings file: GLib
// aborts the process on a failed allocation, which a file near 2 GiB makes
// likely in a 32-bit one.
constexpr std::size_t max_settings_bytes = keyfile::max_bytes;

// How long a write waits for other writers before it gives up, unless the
// installing program says otherwise: well past the few milliseconds each holds the lock,
// even with several queued on a loaded machine, so that only a writer that is
// stuck makes another give up.
constexpr unsigned default_lock_wait_ms = CL_KEYFILE_LOCK_WAIT_MS;

// "10 s", "0.25 s": a wait in milliseconds as a person reads it.
std::string as_seconds(unsigned ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

// EOVERFLOW says a file is past 2 GiB in a process without large-file
// offsets.
std::string too_large(const std::string& size, const std::string& shown) {
    return "too large for a settings file (" + size + ", at most " +
           std::to_string(max_settings_bytes) + " bytes): " + shown;
}

// A settings file's bytes, read whole, or why they could not be (absent is
// no failure: the text is then empty and absent true).
struct file_text {
    std::string text;
    bool absent = false;
    mode_t mode = 0;
    std::string problem;
    // Which file and which version of it were read: what another writer's
    // rename or rewrite changes.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

// Up to size bytes from fd into text (fewer if the file shrank meanwhile);
// false on a read error, with errno set.
bool read_up_to(int fd, std::size_t size, std::string& text) {
    text.resize(size);
    std::size_t got = 0;
    bool ok = true;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    text.resize(got);
    return ok;
}

// The settings file open on fd, whole, as f describes it.
void read_open(int fd, const std::string& shown, file_text& f) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        f.problem = "cannot read " + shown + ": " + g_strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        f.problem = "cannot read " + shown + ": not a regular file";
    } else if (std::uintmax_t(st.st_size) > max_settings_bytes) {
        f.problem = too_large(std::to_string(std::uintmax_t(st.st_size)) + " bytes", shown);
    } else {
        f.mode = st.st_mode & 07777;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.size = st.st_size;
        f.modified = st.st_mtim;
        if (!read_up_to(fd, std::size_t(st.st_size), f.text))
            f.problem = "cannot read " + shown + ": " + g_strerror(errno);
    }
}

file_text read_text(const std::string& target, const std::string& shown) {
    file_text f;
    // O_NONBLOCK: a pipe put there must not block the open.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        read_open(fd, shown, f);
        ::close(fd);
    } else if (errno == ENOENT) {
        f.absent = true;
    } else if (errno == EOVERFLOW) {
        f.problem = too_large("over 2 GiB", shown);
    } else {
        f.problem = "cannot read " + shown + ": " + g_strerror(errno);
    }
    return f;
}

// A lock file of this user's with no permission bits at all: what a writer
// under a plug-in's umask(0777) made before modes were set explicitly. Given
// the mode it should have had, so that writes do not fail on it for good.
bool repair_mode(const std::string& lock_path) {
    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0)
        return false;
    return ::chmod(lock_path.c_str(), os::new_file_mode()) == 0;
}

// The lock file at lock_path opened, or made with its mode set explicitly
// (the umask may be a plug-in's); -1 with errno set. flock needs no write
// access. Not followed if a link, and a FIFO there does not block the open.
int open_lock_file(const std::string& lock_path) {
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(lock_path.c_str(), flags);
        if (fd < 0 && errno == EACCES && repair_mode(lock_path)) continue;
        if (fd >= 0 || errno != ENOENT) break;
        fd = ::open(lock_path.c_str(), flags | O_CREAT | O_EXCL, os::new_file_mode());
        if (fd >= 0)
            ::fchmod(fd, os::new_file_mode());
        else if (errno != EEXIST)
            break;
    }
    return fd;
}

// An exclusive lock on the lock file beside target, released when it goes.
class write_lock {
  public:
    write_lock(const std::string& target, const std::string& shown, unsigned wait_ms) {
        const std::string lock_path = target + ".lock";
        fd_ = open_lock_file(lock_path);
        if (fd_ < 0) {
            problem_ = "cannot lock " + shown + ": " + lock_path + ": " + g_strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            problem_ = "cannot lock " + shown + ": " + lock_path + ": not a regular file";
            return;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                problem_ = "cannot lock " + shown + ": " + g_strerror(errno);
                return;
            }
            if (std::chrono::steady_clock::now() >= give_up) {
                problem_ = "cannot lock " + shown + ": another writer has held " + lock_path +
                           " for " + as_seconds(wait_ms);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~write_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    write_lock(const write_lock&) = delete;
    write_lock& operator=(const write_lock&) = delete;
    const std::string& problem() const { return problem_; }

  private:
    int fd_ = -1;
    std::string problem_;
};

bool same_version(const struct stat& st, const file_text& f) {
    return S_ISREG(st.st_mode) && st.st_dev == f.device && st.st_ino == f.inode &&
           st.st_size == f.size && st.st_mtim.tv_sec == f.modified.tv_sec &&
           st.st_mtim.tv_nsec == f.modified.tv_nsec;
}

// Whether target is still the file f was read from, byte for byte: the same
// file (a rename puts another in its place), size and modification time to
// the nanosecond, and the same bytes (a rewrite within the clock's grain).
// The path is looked at last of all, so that what can come between this and
// the rename is as short as it can be.
bool unchanged(const std::string& target, const file_text& f) {
    struct stat st {};
    if (f.absent) return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool same = ::fstat(fd, &st) == 0 && same_version(st, f);
    if (same) {
        // One byte more than was read: a file grown in place is not the same.
        std::string now;
        same = read_up_to(fd, f.text.size() + 1, now) && now == f.text;
    }
    ::close(fd);
    return same && ::stat(target.c_str(), &st) == 0 && same_version(st, f);
}

bool read_only(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

class keyfile_store final : public settings_store {
  public:
    keyfile_store(std::string path, unsigned lock_wait_ms)
        : path_(std::move(path)), lock_wait_ms_(lock_wait_ms) {}

    read_outcome read_int(std::u16string_view section, std::u16string_view entry,
                          int default_value) override {
        const keyfile::place at = keyfile::place_of(section, entry);
        if (!at.problem.empty()) return {default_value, at.problem};
        const file_text f = read_text(os::follow_links(path_), path_);
        if (!f.problem.empty()) return {default_value, f.problem};
        return keyfile::read_int(f.text, at, default_value, path_);
    }

    write_outcome write_int(std::u16string_view section, std::u16string_view entry,
                            int value) override {
        const keyfile::place at = keyfile::place_of(section, entry);
        if (!at.problem.empty()) return {false, at.problem};
        const std::string target = os::follow_links(path_);
        if (std::string why = refusal_before_lock(target); !why.empty()) return {false, why};
        const write_lock lock(target, path_, lock_wait_ms_);
        if (!lock.problem().empty()) return {false, lock.problem()};
        return update(target, at, value);
    }

  private:
    // Why target may not be written, looked at before the lock file is made
    // for it (and the file checked again under the lock); a missing file's
    // folders are made.
    std::string refusal_before_lock(const std::string& target) const {
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            // The rename would replace a read-only file just the same, and
            // access() says yes to root, so the mode bits decide.
            if (read_only(st.st_mode)) return "read-only: " + path_;
            if (!S_ISREG(st.st_mode)) return "cannot read " + path_ + ": not a regular file";
            if (std::uintmax_t(st.st_size) > max_settings_bytes)
                return too_large(std::to_string(std::uintmax_t(st.st_size)) + " bytes", path_);
            return {};
        }
        if (errno == EOVERFLOW) return too_large("over 2 GiB", path_);
        if (errno != ENOENT) return "cannot read " + path_ + ": " + g_strerror(errno);
        const std::unique_ptr<char, decltype(&g_free)> parent(g_path_get_dirname(target.c_str()),
                                                              &g_free);
        if (!os::make_folders(parent.get()))
            return std::string("cannot create ") + parent.get() + ": " + g_strerror(errno);
        return {};
    }

    // Under the lock: the file read afresh (what other writers stored
    // meanwhile stays), the one entry changed, the file replaced. A writer
    // that takes no lock may rename its file in meanwhile; the change is then
    // made again on what it stored, for as long as a write waits for the lock
    // (under an emulator one attempt takes long enough for a busy writer to
    // get in several times).
    write_outcome update(const std::string& target, const keyfile::place& at, int value) const {
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms_);
        for (int attempt = 1;; ++attempt) {
            const file_text f = read_text(target, path_);
            if (!f.problem.empty()) return {false, f.problem};
            if (!f.absent && read_only(f.mode)) return {false, "read-only: " + path_};
            const keyfile::edit edited = keyfile::write_int(f.text, at, value, path_);
            if (!edited.ok) return {false, edited.reason};
            std::string why;
            const auto outcome = os::replace_file(
                target, edited.text, why, [&](const std::string& file) { return unchanged(file, f); });
            if (outcome == os::replace_outcome::replaced) return {true, {}};
            if (outcome == os::replace_outcome::failed)
                return {false, "cannot save " + path_ + ": " + why};
            if (std::chrono::steady_clock::now() >= give_up)
                return {false, "cannot save " + path_ + ": another program rewrote it " +
                                   std::to_string(attempt) + " times in " +
                                   as_seconds(lock_wait_ms_) + " while this write was made"};
        }
    }

    std::string path_;
    unsigned lock_wait_ms_;
};

} // namespace

std::unique_ptr<settings_store> make_keyfile_store(std::string path, unsigned lock_wait_ms) {
    return std::make_unique<keyfile_store>(std::move(path), lock_wait_ms);
}

} // namespace classlib

extern "C" cl_app* cl_app_install_keyfile(const char* path) {
    return cl_app_install_keyfile_lock_wait(path, classlib::default_lock_wait_ms);
}

extern "C" cl_app* cl_app_install_keyfile_lock_wait(const char* path, unsigned lock_wait_ms) {
    if (path == nullptr) return nullptr;
    return classlib::install_app(classlib::make_keyfile_store(path, lock_wait_ms));
}
