// plghost's settings store on POSIX: the class library's key file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "classlib_app.h"
#include "host/settings.h"
#include "os/files.h"

namespace host {

std::string default_settings_path() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = ".config";
    }
    return (base / "plghost" / settings_file_name).string();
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
    } else if (const std::string why = os::output_refusal(settings_file); !why.empty()) {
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

} // namespace host
