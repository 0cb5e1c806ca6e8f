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
#include "settings_store.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/replace_file.h"

namespace classlib {
namespace {

struct g_free_deleter {
    void operator()(void* p) const { g_free(p); }
};
using g_string = std::unique_ptr<char, g_free_deleter>;

struct key_file_deleter {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using key_file = std::unique_ptr<GKeyFile, key_file_deleter>;

struct error_deleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using error = std::unique_ptr<GError, error_deleter>;

// GKeyFile accepts some names that it would then write out as a broken or
// different file (a newline in a key, a key starting with '#', surrounding
// blanks that the parser strips), so names are checked here before any use.
bool valid_group(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool valid_key(std::string_view s) {
    if (s.empty() || s.front() == '#' || s.front() == ' ' || s.front() == '\t' || s.back() == ' ' ||
        s.back() == '\t')
        return false;
    for (unsigned char c : s)
        if (c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
    return true;
}

g_string to_utf8(std::u16string_view s) {
    // char16_t and gunichar2 are both 16-bit code units.
    static_assert(sizeof(char16_t) == sizeof(gunichar2));
    return g_string(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s.data()),
                                    static_cast<glong>(s.size()), nullptr, nullptr, nullptr));
}

struct names {
    g_string group;
    g_string key;
    std::string problem; // empty when both are usable
};

names convert(std::u16string_view section, std::u16string_view entry) {
    names n{to_utf8(section), to_utf8(entry), {}};
    if (!n.group)
        n.problem = "section is not valid UTF-16";
    else if (!n.key)
        n.problem = "entry is not valid UTF-16";
    else if (!valid_group(n.group.get()))
        n.problem = std::string("bad section name: ") + n.group.get();
    else if (!valid_key(n.key.get()))
        n.problem = std::string("bad entry name: ") + n.key.get();
    return n;
}

// The file a link at path leads to, through every link in turn: saving
// renames a new file into place, which would replace the link itself and
// leave its target behind, stale.
std::string follow_links(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        g_string link(g_file_read_link(at.c_str(), nullptr));
        if (!link) break;
        if (g_path_is_absolute(link.get())) {
            at = link.get();
        } else {
            g_string dir(g_path_get_dirname(at.c_str()));
            g_string joined(g_build_filename(dir.get(), link.get(), nullptr));
            at = joined.get();
        }
    }
    return at;
}

// A settings file holds a few lines; anything past this is not one, and is
// not read into memory to find that out (GLib aborts the process on a failed
// allocation, which a file near 2 GiB makes likely in a 32-bit one).
constexpr std::size_t max_settings_bytes = CL_KEYFILE_MAX_BYTES;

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

constexpr char utf8_bom[] = "\xEF\xBB\xBF";

// EOVERFLOW says a file is past 2 GiB in a process without large-file
// offsets.
std::string too_large(const std::string& size, const std::string& shown) {
    return "too large for a settings file (" + size + ", at most " +
           std::to_string(max_settings_bytes) + " bytes): " + shown;
}

// A settings file's text, read whole, or why it could not be (absent is no
// failure: the text is then empty and absent true).
struct file_text {
    std::string text;
    bool absent = false;
    bool bom = false; // the text began with a UTF-8 byte order mark, removed
    mode_t mode = 0;
    std::string problem;
    // Which file and which version of it were read: what another writer's
    // rename or rewrite changes.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

file_text read_text(const std::string& target, const std::string& shown) {
    file_text f;
    // O_NONBLOCK: a pipe put there must not block the open.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            f.absent = true;
        } else if (errno == EOVERFLOW) {
            f.problem = too_large("over 2 GiB", shown);
        } else {
            f.problem = "cannot read " + shown + ": " + g_strerror(errno);
        }
        return f;
    }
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
        f.text.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < f.text.size()) {
            const ssize_t n = ::read(fd, f.text.data() + got, f.text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                f.problem = "cannot read " + shown + ": " + g_strerror(errno);
                break;
            }
            if (n == 0) break; // shrunk meanwhile: what there is
            got += std::size_t(n);
        }
        f.text.resize(got);
        if (f.text.compare(0, 3, utf8_bom) == 0) {
            f.bom = true;
            f.text.erase(0, 3);
        }
    }
    ::close(fd);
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
    return ::chmod(lock_path.c_str(), os::files::new_file_mode()) == 0;
}

// An exclusive lock on the lock file beside target, released when it goes.
class write_lock {
  public:
    write_lock(const std::string& target, const std::string& shown, unsigned wait_ms) {
        const std::string lock_path = target + ".lock";
        // flock needs no write access. Made with its mode set explicitly, as
        // the umask may be a plug-in's; not followed if a link, and a FIFO
        // there does not block the open.
        constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
            fd_ = ::open(lock_path.c_str(), flags);
            if (fd_ < 0 && errno == EACCES && repair_mode(lock_path)) continue;
            if (fd_ >= 0 || errno != ENOENT) break;
            fd_ = ::open(lock_path.c_str(), flags | O_CREAT | O_EXCL, os::files::new_file_mode());
            if (fd_ >= 0)
                ::fchmod(fd_, os::files::new_file_mode());
            else if (errno != EEXIST)
                break;
        }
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
        const std::string expected = (f.bom ? std::string(utf8_bom) : std::string()) + f.text;
        std::string now(expected.size() + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, now.data() + got, now.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
            if (got == now.size()) break;
        }
        now.resize(got);
        same = now == expected;
    }
    ::close(fd);
    return same && ::stat(target.c_str(), &st) == 0 && same_version(st, f);
}

// The lines of text that are not empty, with their line numbers: GLib's
// rewrite moves blank lines about and ends the last line, which loses
// nothing.
std::vector<std::pair<std::size_t, std::string_view>> content_lines(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    std::size_t number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) lines.emplace_back(number, text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Empty when GLib writes text back as it is (but for blank lines); otherwise
// where it would not: a NUL byte, which ends a value for GLib, or the first
// line it would write otherwise (blanks around '=', a carriage return, a group
// given twice, ...).
std::string rewrite_loss(std::string_view text, std::string_view rewritten) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return "a NUL byte at byte " + std::to_string(nul);
    const auto before = content_lines(text), after = content_lines(rewritten);
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i >= after.size() || before[i].second != after[i].second)
            return "line " + std::to_string(before[i].first) + " would be written otherwise";
    if (after.size() > before.size()) return "it would gain lines";
    return {};
}

// "12345678901": an integer, but not one of 32 bits.
bool is_wide_integer(const char* value) {
    const char* p = value;
    if (*p == '+' || *p == '-') ++p;
    if (!g_ascii_isdigit(*p)) return false;
    while (g_ascii_isdigit(*p)) ++p;
    while (g_ascii_isspace(*p)) ++p;
    if (*p != '\0') return false;
    errno = 0;
    const long long v = std::strtoll(value, nullptr, 10);
    return errno == ERANGE || v < INT_MIN || v > INT_MAX;
}

class keyfile_store final : public settings_store {
  public:
    keyfile_store(std::string path, unsigned lock_wait_ms)
        : path_(std::move(path)), lock_wait_ms_(lock_wait_ms) {}

    read_outcome read_int(std::u16string_view section, std::u16string_view entry,
                          int default_value) override {
        names n = convert(section, entry);
        if (!n.problem.empty()) return {default_value, n.problem};

        const file_text f = read_text(follow_links(path_), path_);
        if (!f.problem.empty()) return {default_value, f.problem};
        if (f.absent) return {default_value, {}};
        key_file file(g_key_file_new());
        GError* raw = nullptr;
        if (!g_key_file_load_from_data(file.get(), f.text.data(), f.text.size(), G_KEY_FILE_NONE,
                                       &raw)) {
            error e(raw);
            return {default_value, load_failure(e.get())};
        }
        const int value = g_key_file_get_integer(file.get(), n.group.get(), n.key.get(), &raw);
        if (raw != nullptr) {
            error e(raw);
            if (g_error_matches(e.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND) ||
                g_error_matches(e.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND))
                return {default_value, {}};
            g_string text(g_key_file_get_value(file.get(), n.group.get(), n.key.get(), nullptr));
            if (text && is_wide_integer(text.get()))
                return {default_value, "not a 32-bit integer in " + path_ + ": " + text.get()};
            return {default_value, "not an integer in " + path_ + ": " + e->message};
        }
        return {value, {}};
    }

    write_outcome write_int(std::u16string_view section, std::u16string_view entry,
                            int value) override {
        names n = convert(section, entry);
        if (!n.problem.empty()) return {false, n.problem};

        const std::string target = follow_links(path_);
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            // The rename would replace a read-only file just the same, and
            // access() says yes to root, so the mode bits decide.
            if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
                return {false, "read-only: " + path_};
            if (!S_ISREG(st.st_mode))
                return {false, "cannot read " + path_ + ": not a regular file"};
            // Refused before the lock file is made for it; checked again
            // under the lock.
            if (std::uintmax_t(st.st_size) > max_settings_bytes)
                return {false,
                        too_large(std::to_string(std::uintmax_t(st.st_size)) + " bytes", path_)};
        } else if (errno == ENOENT) {
            g_string parent(g_path_get_dirname(target.c_str()));
            if (!os::files::make_folders(parent.get()))
                return {false,
                        std::string("cannot create ") + parent.get() + ": " + g_strerror(errno)};
        } else if (errno == EOVERFLOW) {
            return {false, too_large("over 2 GiB", path_)};
        } else {
            return {false, "cannot read " + path_ + ": " + g_strerror(errno)};
        }

        const write_lock lock(target, path_, lock_wait_ms_);
        if (!lock.problem().empty()) return {false, lock.problem()};
        // A writer that takes no lock may rename its file in while this one
        // writes; the change is then made again on what it stored, for as
        // long as a write waits for the lock (under an emulator one attempt
        // takes long enough for a busy writer to get in several times).
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms_);
        for (int attempt = 1;; ++attempt) {
            // Afresh under the lock: what other writers stored meanwhile stays.
            const file_text f = read_text(target, path_);
            if (!f.problem.empty()) return {false, f.problem};
            if (!f.absent && (f.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
                return {false, "read-only: " + path_};
            key_file file(g_key_file_new());
            GError* raw = nullptr;
            if (!f.absent &&
                !g_key_file_load_from_data(file.get(), f.text.data(), f.text.size(),
                                           static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                                      G_KEY_FILE_KEEP_TRANSLATIONS),
                                           &raw)) {
                error e(raw);
                return {false, load_failure(e.get())};
            }
            if (!f.absent) {
                gsize length = 0;
                g_string again(g_key_file_to_data(file.get(), &length, nullptr));
                const std::string why =
                    rewrite_loss(f.text, std::string_view(again.get(), length));
                if (!why.empty())
                    return {false, "cannot rewrite " + path_ + " without changing it: " + why};
            }

            g_key_file_set_integer(file.get(), n.group.get(), n.key.get(), value);
            gsize length = 0;
            g_string data(g_key_file_to_data(file.get(), &length, nullptr));
            std::string out = f.bom ? utf8_bom : "";
            out.append(data.get(), length);
            if (out.size() > max_settings_bytes)
                return {false, "cannot save " + path_ + ": it would grow to " +
                                   std::to_string(out.size()) + " bytes, past the " +
                                   std::to_string(max_settings_bytes) +
                                   " bytes of a settings file"};
            std::string why;
            const auto outcome = os::files::replace_file_if(
                target, out, f.absent ? os::files::new_file_mode() : f.mode,
                [&](const std::string& at) { return unchanged(at, f); }, why);
            if (outcome == os::files::replace_outcome::replaced) return {true, {}};
            if (outcome == os::files::replace_outcome::failed)
                return {false, "cannot save " + path_ + ": " + why};
            if (std::chrono::steady_clock::now() >= give_up)
                return {false, "cannot save " + path_ + ": another program rewrote it " +
                                   std::to_string(attempt) + " times in " +
                                   as_seconds(lock_wait_ms_) + " while this write was made"};
        }
    }

  private:
    std::string load_failure(const GError* e) const {
        const char* what = e->domain == G_KEY_FILE_ERROR ? "cannot parse " : "cannot read ";
        return what + path_ + ": " + e->message;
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
