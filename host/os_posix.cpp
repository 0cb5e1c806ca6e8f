#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "os.h"

namespace os {

void* load_library(const std::string& path, std::string& error) {
    // A path without a slash would make dlopen search the library path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load";
    }
    return library;
}

void* find_symbol(void* library, const char* name) { return dlsym(library, name); }

void unload_library(void* library) { dlclose(library); }

std::string executable_dir() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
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

const char* plugin_file_name() { return "DAZ_UVAZIVAD.plg"; }

} // namespace os

#include <fstream>

#include "classlib_app.h"

namespace os {

// A key file has no host key.
bool install_settings(const std::string& settings_file, const std::string&, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(settings_file);
    if (!fs::exists(file, ec)) {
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
    }
    return cl_app_install_keyfile(settings_file.c_str()) != nullptr;
}

void remove_settings(const std::string& settings_file, const std::string&) {
    std::error_code ec;
    std::filesystem::remove(settings_file, ec);
}

// POSIX streams never translate newlines.
void binary_stdio() {}

} // namespace os
