// A settings store of one run's own, in a temporary folder (settings.h).
#include <cerrno>
#include <filesystem>
#include <utility>
#include <system_error>

#include "host/settings.h"
#include "os/files.h"
#include "os/os.h"
#include "os/termination.h"

namespace host {

temporary_settings::temporary_settings(const char* purpose, const std::string& host_key)
    : folder_(os::make_temp_dir(purpose)) {
    if (folder_.empty()) {
        error_ = errno;
        return;
    }
    owned_ = true;
    name_store(host_key);
    remove_settings(file_, host_key_);
    os::watch_folder(folder_);
}

temporary_settings::temporary_settings(handed_over from) : folder_(std::move(from.folder)) {
    if (!folder_.empty()) name_store({});
}

void temporary_settings::name_store(const std::string& host_key) {
    namespace fs = std::filesystem;
    file_ = os::absolute_path((fs::path(folder_) / settings_file_name).string());
    host_key_ = !host_key.empty()
                    ? host_key
                    : std::string(default_host_key) + "-" + fs::path(folder_).filename().string();
}

temporary_settings::~temporary_settings() {
    if (!owned_) return;
    remove_settings(file_, host_key_);
    namespace fs = std::filesystem;
    std::error_code ec;
    // Read-only entries inside (a plug-in's, a check's) are made writable
    // first, so that they go too.
    for (const auto& e : fs::recursive_directory_iterator(folder_, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder_, ec);
    os::forget_folder(folder_);
}

} // namespace host
