#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "os/os.h"
#include "os/files.h"

namespace os {

namespace {

// A path without a slash would make dlopen search the library path.
void* open_path(const std::string& path, int flags) {
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    return dlopen(where.c_str(), flags);
}

} // namespace

const bool loader_reports_refusal = false;

namespace {

constexpr char not_regular[] = "not a regular file";

// A descriptor on path that no FIFO or device holds up, or -1.
int open_without_waiting(const std::string& path) {
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    return ::open(where.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool regular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether library, loaded by path, is the file open on fd: the loader, asked
// by the descriptor's own name for a library it has loaded already, matches
// by device and inode. Taken as so where /proc cannot say.
bool loaded_from(void* library, int fd) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (::access(name.c_str(), R_OK) != 0) return true;
    void* same = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (same != nullptr) dlclose(same);
    return same == library;
}

} // namespace

std::string plugin_file_refusal(const std::string& path) {
    const int fd = open_without_waiting(path);
    if (fd < 0) return {};
    const bool ok = regular(fd);
    ::close(fd);
    return ok ? std::string() : not_regular;
}

loaded_library load_library(const std::string& path) {
    loaded_library library;
    const int fd = open_without_waiting(path);
    if (fd >= 0 && !regular(fd)) {
        ::close(fd);
        library.error = not_regular;
        return library;
    }
    library.handle = open_path(path, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* why = dlerror();
        library.error = why != nullptr ? why : "cannot load";
    } else if (fd >= 0 && !loaded_from(library.handle, fd)) {
        dlclose(library.handle);
        library.handle = nullptr;
        library.error = "changed while it was loaded: another file took its name";
    }
    if (fd >= 0) ::close(fd);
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

// POSIX streams never translate newlines.
void binary_stdio() {}

std::string self_executable() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

std::vector<std::string> emulator_command() {
    std::vector<std::string> words;
#if defined(PLG_BUILT_FOR_EMULATION)
    const char* text = std::getenv("PLG_EMULATOR");
    for (const char* p = text != nullptr ? text : ""; *p != 0;) {
        const char* end = p + std::strcspn(p, " \t");
        if (end != p) words.emplace_back(p, end);
        p = *end != 0 ? end + 1 : end;
    }
#endif
    return words;
}

std::string ignored_emulator() {
#if defined(PLG_BUILT_FOR_EMULATION)
    return {};
#else
    const char* text = std::getenv("PLG_EMULATOR");
    return text != nullptr && text[std::strspn(text, " \t")] != 0 ? text : "";
#endif
}

bool library_resident(const std::string& path) {
    void* library = open_path(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

std::string make_temp_dir(const char* purpose) {
    // Read once, at the first call, before any plug-in is loaded: a plug-in
    // that points TMPDIR elsewhere moves nothing of plghost's.
    static const std::string base = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
    }();
    std::string pattern = base + "/plghost-" + purpose + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    // mkdtemp's 0700 passes through the umask, which a plug-in may have set.
    chmod(pattern.c_str(), 0700);
    return pattern;
}

} // namespace os
