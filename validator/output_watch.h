// What a plug-in prints: the process's standard output and error sent to
// files of the check's own while a check watches them, read after each step
// and passed on to where they went before, so that the validator still sees
// them (a sanitizer's findings among them).
#pragma once

#include <string>

namespace validate {

class output_watch {
  public:
    // Sends stdout and stderr to two new files in dir (which must exist);
    // if that cannot be done, they stay as they are and take() sees nothing.
    explicit output_watch(const std::string& dir);
    // Puts stdout and stderr back, after passing on what is left.
    ~output_watch();
    output_watch(const output_watch&) = delete;
    output_watch& operator=(const output_watch&) = delete;

    struct printed {
        std::string out, err; // the first 4 KiB written to each since the last take
    };
    // What was written since the last take, C's buffers flushed first.
    printed take();

  private:
    struct stream {
        int fd = -1;      // 1 or 2
        int saved = -1;   // where it went before
        int reader = -1;  // the file, opened apart for reading
        long long at = 0; // how far it has been read
    };
    std::string take(stream& s);
    stream streams_[2];
};

} // namespace validate
