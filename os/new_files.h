// Files and folders a command makes for a person (plghost new's project),
// created so that nothing already there is opened, followed or overwritten,
// and taken back exactly, should a later step fail. One implementation per
// platform (os/posix/new_files.cpp, os/windows/new_files.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace os {

class new_files {
  public:
    new_files();
    new_files(const new_files&) = delete;
    new_files& operator=(const new_files&) = delete;
    // Closes what it holds; removes nothing (undo does).
    ~new_files();

    // Makes the folder path and its missing parents, each created here and
    // then checked, by what was opened, to be the folder just made. path
    // itself may be an empty folder already (not a link to one); its existing
    // parents are used as they are. Empty on success, else one phrase:
    // "PATH is a link: ...", "PATH exists and is not a folder", "PATH exists
    // and is not empty: ...", "cannot create PATH: why".
    std::string make_folder(const std::string& path);

    // Creates the file name in that folder, exclusively (a name that exists,
    // a link among them, even one that leads nowhere, is refused), and writes
    // bytes to it. Empty on success, else "cannot write PATH: why".
    std::string write_file(const std::string& name, std::string_view bytes);

    // Removes what this object created, and only that: the files, then the
    // folders, deepest first, each only while the name still holds what was
    // made (checked on what was opened, never through a link), and a folder
    // only while empty.
    void undo();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace os
