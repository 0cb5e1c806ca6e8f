// plghost's settings store: where it is when none is named, setting it up
// under the class library's application object, starting it afresh, and a
// temporary one of a run's own.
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

namespace host {

// A settings store of one run's own, in a new temporary folder: the key file
// settings.ini there, or on Windows the registry under a host key of its own.
// Started afresh when made, and removed with the folder at the end (or by the
// catch of a signal, os/termination.h) only by the object that made them: a
// store handed over by another process is used and left to its maker.
class temporary_settings {
  public:
    // A new folder for purpose (os::make_temp_dir) and its store under
    // host_key, or, when that is empty, under a key as unique as the folder
    // (so that runs side by side keep apart). made() is false, with the errno
    // of the failure in error(), when no folder could be made.
    explicit temporary_settings(const char* purpose, const std::string& host_key = {});
    // The store in folder, which another process made and removes.
    struct handed_over {
        std::string folder;
    };
    explicit temporary_settings(handed_over from);
    ~temporary_settings();
    temporary_settings(const temporary_settings&) = delete;
    temporary_settings& operator=(const temporary_settings&) = delete;

    bool made() const { return !folder_.empty(); }
    // Made by this object, which removes it.
    bool owned() const { return owned_; }
    int error() const { return error_; }
    const std::string& folder() const { return folder_; }
    // The key file, by its absolute path.
    const std::string& file() const { return file_; }
    const std::string& host_key() const { return host_key_; }

  private:
    void name_store(const std::string& host_key);

    std::string folder_, file_, host_key_;
    bool owned_ = false;
    int error_ = 0;
};

} // namespace host
