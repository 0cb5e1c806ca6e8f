// The exported names of a PE DLL, read from its export directory in the file
// without the loader, so that nothing of the plug-in runs.
#include <algorithm>
#include <cstring>

#include "validator/byte_reader.h"
#include "validator/exports.h"
#include "validator/whole_file.h"

namespace validate {

namespace {

// One section header's placement: where the section goes in memory relative to the image base, and
// where its bytes lie in the file.
struct section {
    std::uint64_t address, virtual_size, raw_size, raw_offset;
};

} // namespace

// Walks from the DOS header to the PE header, the optional header and its first data directory,
// then maps the addresses found there to file offsets through the section table. A DLL without an
// export directory succeeds and adds no names.
bool read_pe_exported_symbols(const std::string& path, std::vector<std::string>& names,
                              std::string& error) {
    const std::optional<std::string> read = read_whole_file(path);
    if (!read) {
        error = "cannot read " + path;
        return false;
    }
    const std::string& file = *read;
    byte_reader r{file};
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') {
        error = "not a PE file";
        return false;
    }
    // The four bytes at 0x3C give the offset of the PE signature; the file header and the optional
    // header are located from it.
    const std::uint32_t pe = r.get(0x3C, 4);
    if (!r.ok || r.get(pe, 4) != 0x00004550u) { // "PE\0\0"
        error = "not a PE file";
        return false;
    }
    const std::uint32_t section_count = r.get(pe + 6, 2);
    const std::uint32_t optional_size = r.get(pe + 20, 2);
    const std::uint64_t optional = pe + 24;
    const std::uint32_t magic = r.get(optional, 2);
    if (!r.ok || (magic != 0x10B && magic != 0x20B)) {
        error = "no PE optional header";
        return false;
    }
    // The data directories follow the fields, which PE32+ has wider.
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    // The directory count is the field just before the directories. With a count of zero the first
    // directory must not be read, as other data would stand there.
    const std::uint32_t directory_count = r.get(directories - 4, 4);
    const std::uint32_t export_rva = directory_count > 0 ? r.get(directories, 4) : 0;
    if (!r.ok) {
        error = "truncated PE file";
        return false;
    }
    if (export_rva == 0) return true; // exports nothing

    std::vector<section> sections;
    for (std::uint32_t i = 0; i < section_count && r.ok; ++i) {
        // Section headers are 40 bytes each and start after the optional header, whose size comes
        // from the file header and not from the magic.
        const std::uint64_t h = optional + optional_size + 40ull * i;
        sections.push_back({r.get(h + 12, 4), r.get(h + 8, 4), r.get(h + 16, 4), r.get(h + 20, 4)});
    }
    // The file offset of an address once loaded, or 0 when no section holds it.
    auto offset_of = [&](std::uint32_t rva) -> std::uint64_t {
        // With a section at address 0x1000, raw size 0x200 and raw offset 0x400, address 0x1010
        // maps to 0x410. Address 0x1200 has no bytes in the file and gives 0.
        for (const section& s : sections)
            if (rva >= s.address && rva - s.address < s.raw_size &&
                rva - s.address < std::max(s.virtual_size, s.raw_size))
                return std::uint64_t(s.raw_offset) + (rva - s.address);
        return 0;
    };
    const std::uint64_t directory = offset_of(export_rva);
    if (directory == 0) {
        error = "the export directory lies in no section";
        return false;
    }
    const std::uint32_t ordinal_base = r.get(directory + 16, 4);
    const std::uint32_t function_count = r.get(directory + 20, 4);
    const std::uint32_t name_count = r.get(directory + 24, 4);
    const std::uint64_t functions = offset_of(r.get(directory + 28, 4));
    const std::uint64_t name_table = offset_of(r.get(directory + 32, 4));
    const std::uint64_t ordinals = offset_of(r.get(directory + 36, 4));
    // A count beyond the file's size is a broken file, not a long loop.
    if (!r.ok || function_count > file.size() / 4 || name_count > file.size() / 4 ||
        (name_count > 0 && (name_table == 0 || ordinals == 0)) ||
        (function_count > 0 && functions == 0)) {
        error = "broken export directory";
        return false;
    }
    // Marks the functions reached by a name, so that the last loop can tell which have an ordinal
    // only.
    std::vector<bool> named(function_count, false);
    for (std::uint32_t i = 0; i < name_count && r.ok; ++i) {
        const std::uint64_t at = offset_of(r.get(name_table + 4ull * i, 4));
        // The ordinal table runs parallel to the name table and holds an index into the function
        // table, without the ordinal base. Several names may share one index.
        const std::uint32_t index = r.get(ordinals + 2ull * i, 2);
        if (index < function_count) named[index] = true;
        std::string text;
        // An address in no section leaves the text empty, and the length cap keeps a name without
        // a terminator from swallowing the rest of the file.
        for (std::uint64_t k = at; at != 0 && k < file.size() && file[k] != 0 && text.size() < 4096;
             ++k)
            text += file[k];
        names.push_back(text);
    }
    // Functions exported by ordinal alone count too.
    for (std::uint32_t i = 0; i < function_count && r.ok; ++i)
        if (!named[i] && r.get(functions + 4ull * i, 4) != 0)
            names.push_back("ordinal " + std::to_string(ordinal_base + i));
    if (!r.ok) {
        error = "truncated export directory";
        return false;
    }
    return true;
}

} // namespace validate
