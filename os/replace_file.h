// Replacing a file as one step on POSIX systems, for the settings store and
// plghost's --out: the new bytes go to a temporary file beside it, named
// "<name>.XXXXXX.tmp" (six letters or digits), which is flushed to disk and
// renamed over it; a reader sees the old file or the new one, never a part.
// A writer killed between the two steps leaves its temporary file behind; the
// next successful replace of the same file removes such leftovers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace os::files {

// Writes bytes to path through a temporary file (created exclusively, so a
// link planted beside it is not followed) with the given mode, and renames it
// over path. path itself is replaced, not followed: a caller that wants a
// link's target passes the target. Only a regular file or a missing name is
// ever replaced: anything else there (a device, a FIFO, a socket, a folder)
// is refused before the temporary file is made. On failure the temporary
// file is removed, path is left as it was, and error says what failed ("not
// a regular file", "cannot create a file beside it: ...", "cannot write:
// ...", "cannot replace: ...").
bool replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                  std::string& error);

enum class replace_outcome { replaced, failed, changed };

// replace_file for a file that writers which take no lock may rename in
// meanwhile. is_read(at) says whether the file at "at" is still the version
// the caller based its bytes on (or, for a caller that found nothing, that
// nothing is there). It is asked about path once the temporary file is
// flushed; then the two are swapped in one step (renameat2's exchange, where
// the file system has it), and it is asked about what the swap displaced,
// which closes the moment between the look and the rename: when another
// writer got in, its file is swapped back and the outcome is changed (the
// caller may redo its change on what that writer stored). path is left as it
// was then, and on failure.
replace_outcome replace_file_if(const std::string& path, std::string_view bytes, mode_t mode,
                                const std::function<bool(const std::string& at)>& is_read,
                                std::string& error);

// Empty when path names a regular file or nothing; otherwise why it may not
// be written ("not a regular file", or why it cannot be looked at). Links are
// not followed: callers pass the file a link leads to.
std::string output_refusal(const std::string& path);

// The mode a new file gets: 0666 less the umask the process started with.
// A plug-in that changes the umask once loaded changes nothing here.
mode_t new_file_mode();

// The same for a folder: 0777 less that umask.
mode_t new_folder_mode();

// Creates path and its missing parents, each with new_folder_mode() set
// explicitly. False with errno set when one cannot be made.
bool make_folders(const std::string& path);

// Removes the temporary files of replace_file beside path that a killed
// writer left: only names of exactly that pattern, only regular files (not
// links) of this user, only those last changed more than a minute ago (a
// younger one may be a live writer's). replace_file calls it after each
// success.
void remove_stale_temporaries(const std::string& path);

// True for a name made by replace_file for the file named base.
bool is_temporary_name(std::string_view name, std::string_view base);

} // namespace os::files
