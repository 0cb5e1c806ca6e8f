// Watches one file for being written, replaced or removed. It watches the
// file's folder rather than the file, so that a build that writes a new file
// and renames it over the old one is seen too (a watch on the file itself
// would follow the old, unlinked inode).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace view {

class file_watch {
  public:
    // on_change runs on the watcher's own thread, once for each batch of
    // events that concern the file.
    file_watch(const std::string& path, std::function<void()> on_change);
    ~file_watch();
    file_watch(const file_watch&) = delete;
    file_watch& operator=(const file_watch&) = delete;

    // False, with the reason, when the folder cannot be watched.
    bool start(std::string& error);

  private:
    void run();

    std::string folder_, name_;
    std::function<void()> on_change_;
    int inotify_ = -1;
    int stop_ = -1; // an eventfd that ends the thread
    std::thread thread_;
};

} // namespace view
