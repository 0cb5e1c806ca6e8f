#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "classlib_app.h"
#include "os.h"
#include "replace_file.h"

extern char** environ;

namespace os {

namespace {

// A path without a slash would make dlopen search the library path.
void* open_path(const std::string& path, int flags) {
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    return dlopen(where.c_str(), flags);
}

} // namespace

const bool loader_reports_refusal = false;

loaded_library load_library(const std::string& path) {
    loaded_library library;
    library.handle = open_path(path, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* why = dlerror();
        library.error = why != nullptr ? why : "cannot load";
    }
    return library;
}

void* find_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

void unload_library(void* library) {
    dlclose(library);
}

std::string executable_dir() {
    const std::string self = self_executable();
    return self.empty() ? std::string(".") : std::filesystem::path(self).parent_path().string();
}

std::string default_settings_path() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = ".config";
    }
    return (base / "plghost" / "settings.ini").string();
}

const char* plugin_file_name() {
    return "DAZ_UVAZIVAD.plg";
}

// A key file has no host key.
bool install_settings(const std::string& settings_file, const std::string&, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(settings_file);
    const bool exists = fs::exists(file, ec);
    if (ec) {
        // Not merely missing: a loop of links, a folder it may not search.
        error = settings_file + ": " + ec.message();
        return false;
    }
    if (!exists) {
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        if (ec) {
            error = "cannot create folder " + file.parent_path().string() + ": " + ec.message();
            return false;
        }
        std::ofstream create(file, std::ios::app);
        if (!create) {
            error = "cannot create " + settings_file;
            return false;
        }
    } else if (fs::is_directory(file, ec)) {
        error = settings_file + " is a directory";
        return false;
    } else if (const std::string why = output_refusal(settings_file); !why.empty()) {
        // A device or FIFO is neither read as settings nor ever replaced.
        error = settings_file + ": " + why;
        return false;
    } else if (const std::uintmax_t size = fs::file_size(file, ec);
               !ec && size > CL_KEYFILE_MAX_BYTES) {
        // Refused here, as an oversized canvas image is, rather than run with
        // a store that reads it as empty and refuses every write.
        error = settings_file + ": too large for a settings file (" + std::to_string(size) +
                " bytes, at most " + std::to_string(CL_KEYFILE_MAX_BYTES) + ")";
        return false;
    }
    return cl_app_install_keyfile(settings_file.c_str()) != nullptr;
}

void remove_settings(const std::string& settings_file, const std::string&) {
    std::error_code ec;
    std::filesystem::remove(settings_file, ec);
}

apart_end run_apart(const std::function<int()>& body) {
    apart_end end;
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0) {
        end.how = std::string("cannot make a pipe: ") + std::strerror(errno);
        end.started = false;
        return end;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        end.how = std::string("cannot fork: ") + std::strerror(errno);
        close(said[0]);
        close(said[1]);
        end.started = false;
        return end;
    }
    if (pid == 0) {
        close(said[0]);
        const unsigned char status = static_cast<unsigned char>(body());
        std::fflush(nullptr);
        while (write(said[1], &status, 1) < 0 && errno == EINTR) {
        }
        _exit(status);
    }
    close(said[1]);
    unsigned char status = 0;
    ssize_t n;
    while ((n = read(said[0], &status, 1)) < 0 && errno == EINTR) {
    }
    close(said[0]);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(wait_status)) {
        const char* name = sigabbrev_np(WTERMSIG(wait_status));
        end.how = name != nullptr ? std::string("SIG") + name
                                  : "signal " + std::to_string(WTERMSIG(wait_status));
        return end;
    }
    end.status = WEXITSTATUS(wait_status);
    end.own = n == 1 && end.status == status;
    if (!end.own) end.how = "exit status " + std::to_string(end.status);
    return end;
}

// POSIX streams never translate newlines.
void binary_stdio() {}

std::string self_executable() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

std::vector<std::string> emulator_command() {
    std::vector<std::string> words;
    const char* text = std::getenv("PLG_EMULATOR");
    for (const char* p = text != nullptr ? text : ""; *p != 0;) {
        const char* end = p + std::strcspn(p, " \t");
        if (end != p) words.emplace_back(p, end);
        p = *end != 0 ? end + 1 : end;
    }
    return words;
}

bool library_resident(const std::string& path) {
    void* library = open_path(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

std::string make_temp_dir(const char* purpose) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/plghost-" +
                          purpose + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    // mkdtemp's 0700 passes through the umask, which a plug-in may have set.
    chmod(pattern.c_str(), 0700);
    return pattern;
}

namespace {

// The file a path names, through any links (as the settings store follows
// them): replacing it keeps the link.
std::string follow_links(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.string();
}

} // namespace

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

std::string output_refusal(const std::string& path) {
    return files::output_refusal(follow_links(path));
}

bool replace_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::string& error) {
    const std::string target = follow_links(path);
    // A new file gets the mode a new file would; one that is there keeps its
    // own, and a read-only one is refused (the rename would replace it all
    // the same, and access() says yes to root, so the mode bits decide).
    mode_t mode = files::new_file_mode();
    if (struct stat st {}; ::stat(target.c_str(), &st) == 0) {
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            error = "read-only";
            return false;
        }
        mode = st.st_mode & 07777;
    }
    return files::replace_file(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode,
        error);
}

} // namespace os
