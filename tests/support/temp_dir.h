// A fresh directory under $TMPDIR for one test, removed with everything in it
// afterwards, and the few file helpers the tests need.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries directly inside the directory, sorted.
    std::string listing() const;

  private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& contents);
// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> read_file(const std::string& path);
// The file's bytes, or "" when it cannot be opened.
inline std::string read_text(const std::string& path) { return read_file(path).value_or(""); }
mode_t file_mode(const std::string& path);
