// plghost's settings store: where it is when none is named, setting it up
// under the class library's application object, and starting it afresh.
#pragma once

#include <string>

namespace host {

// The settings file's name in the folder that holds it: plghost's own
// configuration folder, or a temporary one of a run's, the demo's or a check's.
inline constexpr const char* settings_file_name = "settings.ini";

// The settings file used when none is named.
std::string default_settings_path();

// The host's own key in the registry, HKEY_CURRENT_USER\Software\<host key>,
// under which a Windows build keeps the settings.
inline constexpr const char* default_host_key = "plghost";

// Installs the class library's application object with its settings store:
// the key file at settings_file (created, with its folder, when missing), or on
// Windows the registry under host_key (settings_file unused there, as host_key
// is elsewhere). Returns false with a reason when the store cannot be set up.
bool install_settings(const std::string& settings_file, const std::string& host_key,
                      std::string& error);

// Starts the settings afresh: removes the key file, or on Windows the host
// key's registry tree.
void remove_settings(const std::string& settings_file, const std::string& host_key);

} // namespace host
