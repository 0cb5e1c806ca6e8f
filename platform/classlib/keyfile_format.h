// The settings file's format, apart from any file: a GLib key file's text,
// parsed, edited and printed. No locks and no files here (keyfile_store.cpp
// reads, locks and replaces), so that tests and fuzzing reach the text alone.
// Every reason names the file as the caller shows it (shown).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "settings_store.h"

namespace classlib::keyfile {

// A settings file holds a few lines; anything past this is not one.
inline constexpr std::size_t max_bytes = CL_KEYFILE_MAX_BYTES;

// A setting's group and key as the file spells them (UTF-8), or why the
// names cannot be used: GLib accepts some names that it would then write out
// as a broken or different file (a newline in a key, a key starting with
// '#', surrounding blanks that the parser strips).
struct place {
    std::string group;
    std::string key;
    std::string problem; // empty when both are usable
};
place place_of(std::u16string_view section, std::u16string_view entry);

// The integer at a usable place in text (a whole file's bytes, with or
// without a UTF-8 byte order mark; empty for a missing file).
read_outcome read_int(std::string_view text, const place& at, int default_value,
                      const std::string& shown);

// text with the integer at a usable place set to value; ok false with the
// reason when text cannot be written back as it is but for that value (only
// blank lines may move, and the last line gain its newline), or when the
// result would be past max_bytes. A byte order mark is kept.
struct edit {
    bool ok = false;
    std::string text; // with ok: the new file's bytes
    std::string reason;
};
edit write_int(std::string_view text, const place& at, int value, const std::string& shown);

} // namespace classlib::keyfile
