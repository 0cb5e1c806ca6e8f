// A harness's settings store, named by a string: the path of its settings
// file, in the harness's temporary folder, or on Windows the name of a
// registry key of its own, HKCU\Software\<name>.
// settings_keyfile.cpp or settings_registry.cpp, chosen by the build.
#pragma once

#include <optional>
#include <string>

#include "classlib_app.h"
#include "host/settings.h"

namespace validate {

// The host key of a new harness's store: on Windows a registry key of its
// own; on POSIX none (the temporary store's own, unused by a key file).
std::string new_store_key();
// The harness's temporary store, named as below.
std::string store_name(const host::temporary_settings& store);
// Installs the class library's application object on it.
cl_app* install_settings_store(const std::string& store);
// What it holds, in a form to compare; nullopt when it cannot be read.
std::optional<std::string> settings_store_contents(const std::string& store);
// Removes what is left of it (a temporary folder is removed anyway; the
// harness's own store goes with its host::temporary_settings).
void remove_settings_store(const std::string& store);

// Run by the validator after each child: removes what a child that crashed or
// was killed left behind where the next would not look (on Windows its
// registry keys).
void clean_up_after_child();

} // namespace validate
