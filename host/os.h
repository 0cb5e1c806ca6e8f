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

// Installs the class library's application object with its settings store:
// the key file at settings_file (created, with its folder, when missing).
// Returns false with a reason when the store cannot be set up.
bool install_settings(const std::string& settings_file, std::string& error);

} // namespace os
