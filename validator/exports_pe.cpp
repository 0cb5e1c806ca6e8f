// The exported names of a PE DLL, read from its export directory in the file
// without the loader, so that nothing of the plug-in runs. Each field is read
// at its offset (bytes::reader), each count bounded by the file's size and the
// reader's caps.
#include <algorithm>

#include "bytes/reader.h"
#include "validator/exports.h"

namespace validate {

namespace {

// One section header's placement: where the section goes in memory relative to the image base, and
// where its bytes lie in the file.
struct section {
    std::uint64_t address, virtual_size, raw_size, raw_offset;
};

// The file offset of an address once loaded, or 0 when no section holds it.
std::uint64_t offset_of(const std::vector<section>& sections, std::uint64_t rva) {
    for (const section& s : sections)
        if (rva >= s.address && rva - s.address < s.raw_size &&
            rva - s.address < std::max(s.virtual_size, s.raw_size))
            return s.raw_offset + (rva - s.address);
    return 0;
}

// The names and ordinals of the export directory at `directory`.
bool read_directory(bytes::reader& r, const std::vector<section>& sections,
                    std::uint64_t directory, std::vector<std::string>& names, std::string& error) {
    const std::uint64_t ordinal_base = r.get(directory + 16, 4);
    const std::uint64_t function_count = r.get(directory + 20, 4);
    const std::uint64_t name_count = r.get(directory + 24, 4);
    const std::uint64_t functions = offset_of(sections, r.get(directory + 28, 4));
    const std::uint64_t name_table = offset_of(sections, r.get(directory + 32, 4));
    const std::uint64_t ordinals = offset_of(sections, r.get(directory + 36, 4));
    // A count beyond the file's size is a broken file, not a long loop.
    if (!r.ok() || function_count > r.size() / 4 || name_count > r.size() / 4 ||
        (name_count > 0 && (name_table == 0 || ordinals == 0)) ||
        (function_count > 0 && functions == 0)) {
        error = "broken export directory";
        return false;
    }
    if (std::max(function_count, name_count) > bytes::max_symbols) {
        error = "an export directory of " + bytes::count_text(std::max(function_count, name_count)) +
                " entries, more than " + bytes::count_text(bytes::max_symbols);
        return false;
    }
    std::vector<bool> named(function_count, false);
    for (std::uint64_t i = 0; i < name_count && r.ok(); ++i) {
        const std::uint64_t at = offset_of(sections, r.get(name_table + 4 * i, 4));
        const std::uint64_t index = r.get(ordinals + 2 * i, 2);
        if (index < function_count) named[index] = true;
        names.push_back(at == 0 ? std::string() : r.name(at, "an exported name"));
    }
    // Functions exported by ordinal alone count too.
    for (std::uint64_t i = 0; i < function_count && r.ok(); ++i)
        if (!named[i] && r.get(functions + 4 * i, 4) != 0)
            names.push_back("ordinal " + std::to_string(ordinal_base + i));
    if (!r.ok()) {
        error = r.error().rfind("a field past", 0) == 0 ? "truncated export directory" : r.error();
        return false;
    }
    return true;
}

} // namespace

bool read_pe_exported_symbols(bytes::reader& r, std::vector<std::string>& names,
                              std::string& error) {
    if (!r.ok()) {
        error = r.error();
        return false;
    }
    if (r.size() < 0x40 || r.get(0, 2) != 0x5A4D) { // "MZ"
        error = "not a PE file";
        return false;
    }
    const std::uint64_t pe = r.get(0x3C, 4);
    if (!r.ok() || r.get(pe, 4) != 0x00004550u) { // "PE\0\0"
        error = "not a PE file";
        return false;
    }
    const std::uint64_t section_count = r.get(pe + 6, 2);
    const std::uint64_t optional_size = r.get(pe + 20, 2);
    const std::uint64_t optional = pe + 24;
    const std::uint64_t magic = r.get(optional, 2);
    if (!r.ok() || (magic != 0x10B && magic != 0x20B)) {
        error = "no PE optional header";
        return false;
    }
    // The data directories follow the fields, which PE32+ has wider.
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    const std::uint64_t directory_count = r.get(directories - 4, 4);
    const std::uint64_t export_rva = directory_count > 0 ? r.get(directories, 4) : 0;
    if (!r.ok()) {
        error = "truncated PE file";
        return false;
    }
    if (export_rva == 0) return true; // exports nothing

    std::vector<section> sections;
    for (std::uint64_t i = 0; i < section_count && r.ok(); ++i) {
        const std::uint64_t h = optional + optional_size + 40 * i;
        sections.push_back({r.get(h + 12, 4), r.get(h + 8, 4), r.get(h + 16, 4), r.get(h + 20, 4)});
    }
    const std::uint64_t directory = offset_of(sections, export_rva);
    if (directory == 0) {
        error = "the export directory lies in no section";
        return false;
    }
    return read_directory(r, sections, directory, names, error);
}

bool read_pe_exported_symbols(const std::string& path, std::vector<std::string>& names,
                              std::string& error) {
    bytes::reader r(path);
    return read_pe_exported_symbols(r, names, error);
}

} // namespace validate
