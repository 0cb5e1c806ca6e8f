// Files as plghost and the settings store write them, one implementation per
// platform (os/posix/files.cpp, os/windows/files.cpp): a file is replaced as
// one step, never written in place. The new bytes go to a temporary file
// beside it, "<name>.XXXXXX.tmp" (six letters or digits, created exclusively,
// so a link planted there is not followed), which is flushed to disk and
// renamed over it: a reader sees the old file or the new one, never a part.
// A writer killed between the two steps leaves its temporary file behind;
// the next successful replace of the same file removes such leftovers (older
// than a minute; plain files, on POSIX only this user's).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace os {

enum class replace_outcome { replaced, failed, changed };

// The caller's look at the file it based its bytes on: whether the file at
// "at" is still the version it read (or, for a caller that found nothing,
// that nothing is there).
using still_as_read = std::function<bool(const std::string& at)>;

// Writes bytes over path as described above. On POSIX a link at path leads
// to the file replaced (the link is kept). A new file gets the mode a new
// file would; one that is there keeps its own, and a read-only one is
// refused (the rename would replace it all the same, and access() says yes
// to root, so the mode bits decide). Nothing but a regular file or a missing
// name is replaced (output_refusal). On failure the temporary file is
// removed, path is left as it was, and error says what failed ("read-only",
// "not a regular file", "cannot create a file beside it: ...", "cannot
// write: ...", "cannot replace: ...").
//
// For a file that writers which take no lock may rename in meanwhile, pass
// is_read: it is asked about the file once the temporary one is flushed; on
// POSIX the two are then swapped in one step (renameat2's exchange, where
// the file system has it) and it is asked about what the swap displaced,
// which closes the moment between the look and the rename. When another
// writer got in, its file is swapped back and the outcome is changed (the
// caller may redo its change on what that writer stored); path is left as
// it was then, as on failure.
replace_outcome replace_file(const std::string& path, std::string_view bytes, std::string& error,
                             const still_as_read& is_read = nullptr);

// Empty when path may be written by replace_file: a regular file, a link
// that leads to one, or a missing name; otherwise one phrase saying why not
// ("not a regular file" for a device, FIFO, socket or folder; on Windows
// "a reserved device name" for CON, NUL, COM1, LPT1, ... with or without an
// extension). replace_file refuses the same paths.
std::string output_refusal(const std::string& path);

// path made absolute against the working folder as it is now, without
// resolving links or anything else: what plghost writes is named this way
// before a plug-in is loaded, since the plug-in may change that folder.
std::string absolute_path(const std::string& path);

#ifndef _WIN32
// The file a path names, through every link in turn (at most 40): a rename
// over the link itself would replace it and leave its target behind, stale.
std::string follow_links(const std::string& path);

// The mode a new file gets: 0666 less the umask the process started with.
// A plug-in that changes the umask once loaded changes nothing here.
mode_t new_file_mode();

// The same for a folder: 0777 less that umask.
mode_t new_folder_mode();

// Creates path and its missing parents, each with new_folder_mode() set
// explicitly. False with errno set when one cannot be made.
bool make_folders(const std::string& path);
#endif

} // namespace os
