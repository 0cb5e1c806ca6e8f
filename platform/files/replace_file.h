// Replacing a file as one step on POSIX systems, for the settings store and
// plghost's --out: the new bytes go to a temporary file beside it, named
// "<name>.XXXXXX.tmp" (six letters or digits), which is flushed to disk and
// renamed over it; a reader sees the old file or the new one, never a part.
// A writer killed between the two steps leaves its temporary file behind; the
// next successful replace of the same file removes such leftovers.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace files {

// Writes bytes to path through a temporary file (created exclusively, so a
// link planted beside it is not followed) with the given mode, and renames it
// over path. path itself is replaced, not followed: a caller that wants a
// link's target passes the target. On failure the temporary file is removed,
// path is left as it was, and error says what failed ("cannot create a file
// beside it: ...", "cannot write: ...", "cannot replace: ...").
bool replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                  std::string& error);

// The mode a new file gets: 0666 less the process's umask.
mode_t new_file_mode();

// Removes the temporary files of replace_file beside path that a killed
// writer left: only names of exactly that pattern, only regular files (not
// links) of this user, only those last changed more than a minute ago (a
// younger one may be a live writer's). replace_file calls it after each
// success.
void remove_stale_temporaries(const std::string& path);

// True for a name made by replace_file for the file named base.
bool is_temporary_name(std::string_view name, std::string_view base);

} // namespace files
