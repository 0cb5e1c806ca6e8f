#include "os/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace os::files {
namespace {

constexpr std::string_view temporary_suffix = ".tmp";
constexpr int random_letters = 6; // mkstemps's XXXXXX
constexpr std::time_t stale_after_seconds = 60;

// Splits at the last slash: "a/b" gives "a" and "b", "b" gives "." and "b", "/b" gives "/" and
// "b". A trailing slash leaves base empty.
void split(const std::string& path, std::string& dir, std::string& base) {
    const auto slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Also says who still has temp to deal with: after kept and given_back the name is gone, after
// unsupported it remains for the caller's plain rename.
enum class exchanged { kept, given_back, unsupported };

// Swaps temp (the new file) with path and looks at what that displaced. When
// it is not the version the caller read, another writer renamed its file in
// after the caller's last look: that file is put back, with a second swap
// (and a third, should a third writer have got in between, so that the newest
// stays), and temp removed.
exchanged exchange(const std::string& temp, const std::string& path,
                   const std::function<bool(const std::string& at)>& is_read) {
    // Device and inode travel with a file through renames, so they identify the new file later,
    // whichever name it then has.
    struct stat ours {};
    if (::stat(temp.c_str(), &ours) != 0) return exchanged::unsupported;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        // Nothing there to swap with (the caller found nothing): created only
        // if still nothing is there.
        if (errno == ENOENT &&
            ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return exchanged::kept;
        // errno comes from whichever renameat2 failed last; EEXIST means a file appeared between
        // the two calls, and it wins.
        if (errno == EEXIST) {
            unlink(temp.c_str());
            return exchanged::given_back;
        }
        return exchanged::unsupported;
    }
    // After the swap the name temp holds the displaced file, so the question is put to temp, not
    // path.
    if (is_read(temp)) {
        unlink(temp.c_str());
        return exchanged::kept;
    }
    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    struct stat now {};
    if (::lstat(temp.c_str(), &now) == 0 &&
        (now.st_dev != ours.st_dev || now.st_ino != ours.st_ino))
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    unlink(temp.c_str());
    return exchanged::given_back;
}

} // namespace

bool is_temporary_name(std::string_view name, std::string_view base) {
    // For base "a.cfg" this is 5 + 1 + 6 + 4 = 16, as in "a.cfg.Ab12Cd.tmp". Comparing the length
    // first keeps the indexing below within name.
    const std::size_t want = base.size() + 1 + random_letters + temporary_suffix.size();
    if (name.size() != want || name.substr(0, base.size()) != base || name[base.size()] != '.')
        return false;
    if (name.substr(want - temporary_suffix.size()) != temporary_suffix) return false;
    for (std::size_t i = base.size() + 1; i < base.size() + 1 + random_letters; ++i)
        if (!is_letter_or_digit(name[i])) return false;
    return true;
}

namespace {

mode_t read_umask() {
    // umask can only be read by setting it, so a second call puts the old value back at once.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Read while the program starts, before any plug-in is loaded.
const mode_t startup_umask = read_umask();

} // namespace

mode_t new_file_mode() {
    // With a umask of 022 this gives 0644, and new_folder_mode gives 0755.
    return 0666 & ~startup_umask;
}

mode_t new_folder_mode() {
    return 0777 & ~startup_umask;
}

bool make_folders(const std::string& path) {
    if (path.empty()) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT) return false;
    std::string dir, base;
    split(path, dir, base);
    // Parents come first. The recursion ends at "/" or ".", which split returns as their own
    // folder.
    if (dir != path && !make_folders(dir)) return false;
    // EEXIST counts as success: another process may have made the folder since the stat, or path
    // is "a/b/" and the call for "a/b" just did.
    if (::mkdir(path.c_str(), new_folder_mode()) != 0) return errno == EEXIST;
    // mkdir's mode passes through the current umask, which a plug-in may
    // have set to anything.
    ::chmod(path.c_str(), new_folder_mode());
    return true;
}

std::string output_refusal(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
    // regular file.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    return S_ISREG(st.st_mode) ? std::string() : std::string("not a regular file");
}

void remove_stale_temporaries(const std::string& path) {
    std::string dir, base;
    split(path, dir, base);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    const std::time_t now = std::time(nullptr);
    const int dir_fd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        if (!is_temporary_name(e->d_name, base)) continue;
        struct stat st {};
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        // An age of exactly 60 seconds is kept, as is a file time in the future, which makes the
        // difference negative.
        if (now - st.st_mtime <= stale_after_seconds) continue;
        unlinkat(dir_fd, e->d_name, 0);
    }
    closedir(d);
}

bool replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                  std::string& error) {
    // The null is_read skips both the look and the exchange, so the outcome here is replaced or
    // failed, never changed.
    return replace_file_if(path, bytes, mode, nullptr, error) == replace_outcome::replaced;
}

replace_outcome replace_file_if(const std::string& path, std::string_view bytes, mode_t mode,
                                const std::function<bool(const std::string& at)>& is_read,
                                std::string& error) {
    if (std::string why = output_refusal(path); !why.empty()) {
        error = std::move(why);
        return replace_outcome::failed;
    }
    std::string temp = path + ".XXXXXX" + std::string(temporary_suffix);
    // The suffix length, 4, tells mkostemps where the X's end; it writes the chosen letters into
    // temp itself, which later steps use as the name.
    const int fd = mkostemps(temp.data(), int(temporary_suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return replace_outcome::failed;
    }
    // mkstemp makes the file private; give it the mode asked for.
    fchmod(fd, mode);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int failure = 0;
    while (left > 0 && failure == 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno and would otherwise loop forever, so it is reported
            // as a full disk.
            failure = n < 0 ? errno : ENOSPC;
        } else {
            p += n;
            left -= std::size_t(n);
        }
    }
    // The flush must precede the rename, or a crash could leave path naming a file whose data
    // never reached the disk.
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    // close runs even after a failure, to release the descriptor, but its error never hides an
    // earlier one.
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        error = std::string("cannot write: ") + std::strerror(failure);
        unlink(temp.c_str());
        return replace_outcome::failed;
    }
    if (is_read) {
        // A target that has already changed is caught here, before anything is swapped.
        if (!is_read(path)) {
            unlink(temp.c_str());
            return replace_outcome::changed;
        }
        switch (exchange(temp, path, is_read)) {
        case exchanged::kept:
            remove_stale_temporaries(path);
            return replace_outcome::replaced;
        case exchanged::given_back:
            return replace_outcome::changed;
        case exchanged::unsupported:
            break; // a plain rename, after the look
        }
    }
    // Reached without is_read, or when the exchange was unsupported; temp still holds the new
    // bytes in both cases.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot replace: ") + std::strerror(errno);
        unlink(temp.c_str());
        return replace_outcome::failed;
    }
    remove_stale_temporaries(path);
    return replace_outcome::replaced;
}

} // namespace os::files
