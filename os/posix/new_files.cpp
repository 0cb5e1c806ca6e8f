// New files and folders on POSIX systems: each folder is made with mkdirat and
// opened (O_NOFOLLOW) in its parent's descriptor, each file is created with
// O_EXCL|O_NOFOLLOW in its folder's, so that no name is looked up again by
// path once made; the undo checks a name's device and inode against what was
// made before it unlinks it.
#include "os/new_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace os {

namespace {

struct made {
    int parent; // a descriptor new_files holds
    std::string name;
    dev_t dev;
    ino_t ino;
};

bool still_there(const made& m) {
    struct stat st {};
    return fstatat(m.parent, m.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m.dev &&
           st.st_ino == m.ino;
}

bool is_empty_folder(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (d == nullptr) {
        if (copy >= 0) close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

} // namespace

struct new_files::state {
    std::vector<int> fds; // every descriptor opened, closed at the end
    int folder = -1;      // the folder make_folder made or found
    std::string folder_path;
    std::vector<made> folders, files; // in the order made

    int keep(int fd) {
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
};

new_files::new_files() : state_(std::make_unique<state>()) {}

new_files::~new_files() {
    for (const int fd : state_->fds) close(fd);
}

std::string new_files::make_folder(const std::string& path) {
    state& s = *state_;
    s.folder_path = path;
    const std::vector<std::string> parts = parts_of(path);
    // The walk starts at the deepest parent there is, opened by its path: a
    // parent is used as it is, links and all. (An emulator that maps "/" to a
    // run-time folder of its own, as qemu-user's -L does, maps whole paths
    // only: a walk from "/" would create the folder inside that one.)
    std::string walked = path[0] == '/' ? "/" : "";
    auto prefix = [&](std::size_t n) {
        std::string p = walked;
        for (std::size_t i = 0; i < n; ++i) p += (i == 0 ? "" : "/") + parts[i];
        return p;
    };
    std::size_t first = 0;
    int at = -1;
    for (std::size_t n = parts.empty() ? 0 : parts.size() - 1; n > 0 && at < 0; --n) {
        at = s.keep(open(prefix(n).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (at >= 0) first = n;
    }
    if (at < 0) at = s.keep(open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at < 0) return "cannot create " + path + ": " + std::strerror(errno);
    walked = prefix(first);
    for (std::size_t i = first; i < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        const bool last = i + 1 == parts.size();
        walked += (walked.empty() || walked.back() == '/' ? "" : "/") + parts[i];
        if (mkdirat(at, part, 0777) == 0) {
            // What is there now must be the folder just made, not something
            // put in its place since.
            const int fd =
                s.keep(openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || !is_empty_folder(fd))
                return "cannot create " + path + ": " + walked + " was replaced while it was made";
            s.folders.push_back({at, parts[i], st.st_dev, st.st_ino});
            at = fd;
            continue;
        }
        if (errno != EEXIST) return "cannot create " + path + ": " + std::strerror(errno);
        // A folder that was there: a parent is used as it is, links and all;
        // the project's own folder must be a folder, not a link to one.
        const int fd =
            s.keep(openat(at, part, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0)));
        if (fd < 0) {
            struct stat st {};
            const bool link =
                fstatat(at, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (last && link) return path + " is a link: name a new or an empty folder";
            if (last) return path + " exists and is not a folder";
            return "cannot create " + path + ": " + walked +
                   (link ? " is a link that leads to no folder" : " exists and is not a folder");
        }
        if (last && !is_empty_folder(fd))
            return path + " exists and is not empty: name a new or an empty folder";
        at = fd;
    }
    s.folder = at;
    return {};
}

std::string new_files::write_file(const std::string& name, std::string_view bytes) {
    state& s = *state_;
    const std::string shown = s.folder_path + (s.folder_path.back() == '/' ? "" : "/") + name;
    if (s.folder < 0) return "cannot write " + shown + ": no folder made";
    const int fd = s.keep(
        openat(s.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return "cannot write " + shown + ": " + std::strerror(errno);
    s.files.push_back({s.folder, name, st.st_dev, st.st_ino});
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "cannot write " + shown + ": " + std::strerror(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    return {};
}

void new_files::undo() {
    state& s = *state_;
    for (auto f = s.files.rbegin(); f != s.files.rend(); ++f)
        if (still_there(*f)) unlinkat(f->parent, f->name.c_str(), 0);
    for (auto d = s.folders.rbegin(); d != s.folders.rend(); ++d)
        if (still_there(*d)) unlinkat(d->parent, d->name.c_str(), AT_REMOVEDIR); // only while empty
    s.files.clear();
    s.folders.clear();
}

} // namespace os
