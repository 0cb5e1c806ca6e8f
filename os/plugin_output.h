// What a plug-in prints on plghost's standard output and error while its code
// runs, kept apart from plghost's own lines (run's trace marks it as the
// plug-in's). While held, descriptors 1 and 2 (on Windows the standard
// handles too) point at files of this process's own; release puts back each
// one the plug-in left as it was and hands over what was written there. One
// the plug-in closed or replaced is left as the plug-in left it, and not held
// again, so that what tells a broken output from plghost's own failure
// (os/os.h's run_apart) sees it as it would without the hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

class plugin_output {
  public:
    // Made before run_apart, so that what the plug-in printed in the process
    // of run_apart before it ended that process can be read after (left):
    // the files are made now, on POSIX in memory, kept by the fork; on
    // Windows, where that process is plghost.exe started again, in the
    // temporary folder, named to the second by os::made_once and gone when
    // both have closed them, however they end.
    plugin_output();
    ~plugin_output();
    plugin_output(const plugin_output&) = delete;
    plugin_output& operator=(const plugin_output&) = delete;

    // C's buffers flushed, then 1 and 2 on the files; a stream that cannot
    // be held stays as it is, its output unseen here.
    void hold();
    bool held() const { return held_; }

    struct printed {
        std::string text;       // the first bytes written, up to release's max
        std::uint64_t more = 0; // how many more were written
    };
    struct released {
        printed out, err;
    };
    // C's buffers flushed into the files, 1 and 2 put back, and what each
    // got since hold: at most max bytes each kept.
    released release(std::size_t max);
    // What the files got since the last release, read here: what a process
    // that held them (run_apart's) left when it ended before a release. At
    // most max bytes each.
    released left(std::size_t max) const;

  private:
    struct stream {
        int fd = 0;          // 1 or 2
        int file = -1;       // the file, kept from hold to hold
        int saved = -1;      // where fd went before the hold
        bool held = false;
        bool lost = false;   // the plug-in closed or replaced fd: never held again
        // What tells the file and saved from another one of the same number
        // (POSIX: device and inode; Windows: the handle), and on Windows the
        // file's handle that fd was given.
        std::uint64_t file_id[2] = {0, 0}, saved_id[2] = {0, 0};
        std::uintptr_t installed = 0;
    };
    void hold(stream& s);
    printed release(stream& s, std::size_t max);
    std::string base_;         // Windows: the files' path, without "-out" or "-err"
    int made_[2] = {-1, -1};   // and the files, where this process made them
    stream streams_[2] = {{1}, {2}};
    bool held_ = false;
};

} // namespace os
