// What plghost needs from the operating system, one implementation per
// platform (os_posix.cpp, os_windows.cpp).
#pragma once

#include <string>

namespace os {

// Loads a shared library by path. Returns null and sets error on failure.
void* load_library(const std::string& path, std::string& error);
void* find_symbol(void* library, const char* name);
void unload_library(void* library);

// The folder holding the running executable.
std::string executable_dir();

// The settings file used when none is named.
std::string default_settings_path();

// The file name of the shared library as the platform spells it.
const char* plugin_file_name();

} // namespace os

namespace os {

// The host's own key in the registry, HKEY_CURRENT_USER\Software\<host key>,
// under which a Windows build keeps the settings.
inline constexpr const char* default_host_key = "plghost";

// Installs the class library's application object with its settings store:
// the key file at settings_file (created, with its folder, when missing), or on
// Windows the registry under host_key (settings_file unused there, as host_key
// is elsewhere). Returns false with a reason when the store cannot be set up.
bool install_settings(const std::string& settings_file, const std::string& host_key,
                      std::string& error);
inline bool install_settings(const std::string& settings_file, std::string& error) {
    return install_settings(settings_file, default_host_key, error);
}

// Starts the settings afresh: removes the key file, or on Windows the host
// key's registry tree.
void remove_settings(const std::string& settings_file, const std::string& host_key);

// Makes stdout and stderr pass bytes through as written, without newline
// translation, so that the trace is the same bytes on every platform.
void binary_stdio();

} // namespace os
