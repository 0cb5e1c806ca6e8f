// Settings in a GLib key file. The file is loaded afresh for every read and
// write, because another process (or the user's editor) may change it between
// calls, and it is replaced only through a temporary file and a rename, so a
// crash mid-write leaves the old file or the new one.
#include "settings_store.h"

#include <glib.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <utility>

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

class keyfile_store final : public settings_store {
  public:
    explicit keyfile_store(std::string path) : path_(std::move(path)) {}

    read_outcome read_int(std::u16string_view section, std::u16string_view entry,
                          int default_value) override {
        names n = convert(section, entry);
        if (!n.problem.empty()) return {default_value, n.problem};

        const std::string target = follow_links(path_);
        struct stat st {};
        // A pipe or a device would block the read or never end.
        if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return {default_value, "cannot read " + path_ + ": not a regular file"};
        key_file file(g_key_file_new());
        GError* raw = nullptr;
        if (!g_key_file_load_from_file(file.get(), target.c_str(), G_KEY_FILE_NONE, &raw)) {
            error e(raw);
            if (g_error_matches(e.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
                return {default_value, {}};
            return {default_value, load_failure(e.get())};
        }
        const int value = g_key_file_get_integer(file.get(), n.group.get(), n.key.get(), &raw);
        if (raw != nullptr) {
            error e(raw);
            if (g_error_matches(e.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND) ||
                g_error_matches(e.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND))
                return {default_value, {}};
            return {default_value, "not an integer in " + path_ + ": " + e->message};
        }
        return {value, {}};
    }

    write_outcome write_int(std::u16string_view section, std::u16string_view entry,
                            int value) override {
        names n = convert(section, entry);
        if (!n.problem.empty()) return {false, n.problem};

        const std::string target = follow_links(path_);
        key_file file(g_key_file_new());
        GError* raw = nullptr;
        mode_t mode = 0666;
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            // The rename would replace a read-only file just the same, and
            // access() says yes to root, so the mode bits decide.
            if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
                return {false, "read-only: " + path_};
            if (!S_ISREG(st.st_mode))
                return {false, "cannot read " + path_ + ": not a regular file"};
            if (!g_key_file_load_from_file(file.get(), target.c_str(),
                                           static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS |
                                                                      G_KEY_FILE_KEEP_TRANSLATIONS),
                                           &raw)) {
                error e(raw);
                return {false, load_failure(e.get())};
            }
            mode = st.st_mode & 0777;
        } else if (errno == ENOENT) {
            g_string parent(g_path_get_dirname(target.c_str()));
            if (g_mkdir_with_parents(parent.get(), 0777) != 0)
                return {false,
                        std::string("cannot create ") + parent.get() + ": " + g_strerror(errno)};
        } else {
            return {false, "cannot read " + path_ + ": " + g_strerror(errno)};
        }

        g_key_file_set_integer(file.get(), n.group.get(), n.key.get(), value);
        gsize length = 0;
        g_string data(g_key_file_to_data(file.get(), &length, nullptr));
        if (!g_file_set_contents_full(target.c_str(), data.get(), static_cast<gssize>(length),
                                      G_FILE_SET_CONTENTS_CONSISTENT, static_cast<int>(mode),
                                      &raw)) {
            error e(raw);
            return {false, "cannot save " + path_ + ": " + e->message};
        }
        return {true, {}};
    }

  private:
    std::string load_failure(const GError* e) const {
        const char* what = e->domain == G_KEY_FILE_ERROR ? "cannot parse " : "cannot read ";
        return what + path_ + ": " + e->message;
    }

    std::string path_;
};

} // namespace

std::unique_ptr<settings_store> make_keyfile_store(std::string path) {
    return std::make_unique<keyfile_store>(std::move(path));
}

} // namespace classlib

extern "C" cl_app* cl_app_install_keyfile(const char* path) {
    if (path == nullptr) return nullptr;
    return classlib::install_app(classlib::make_keyfile_store(path));
}
