#include "bytes/pe_imports.h"

#include <cstdint>

namespace {

// More than any real DLL imports; a loop over a broken table stops here.
constexpr std::uint32_t max_imports = 4096;
// The most sections the PE format allows; the longest name Windows takes.
constexpr std::uint32_t max_pe_sections = 96;
constexpr std::size_t max_dll_name = 260;

// The name at `at`, to its NUL, the file's end or max_dll_name: a name cut
// short still says which DLL to look for.
std::string dll_name(bytes::reader& f, std::uint64_t at) {
    std::string name;
    while (name.size() < max_dll_name) {
        const std::string_view s = f.span(at + name.size(), max_dll_name - name.size());
        if (s.empty()) break;
        const std::size_t nul = s.find('\0');
        name.append(s.substr(0, nul));
        if (nul != std::string_view::npos) break;
    }
    return name;
}

} // namespace

std::vector<std::string> pe_imported_dlls(bytes::reader& f) {
    std::vector<std::string> names;
    if (f.size() < 0x40 || f.get(0, 2) != 0x5A4D) return names; // "MZ"
    const std::uint64_t pe = f.get(0x3C, 4);
    if (f.get(pe, 4) != 0x00004550u || !f.ok()) return names;
    const std::uint64_t section_count = f.get(pe + 6, 2);
    const std::uint64_t optional_size = f.get(pe + 20, 2);
    const std::uint64_t optional = pe + 24;
    const std::uint64_t magic = f.get(optional, 2);
    if (magic != 0x10B && magic != 0x20B) return names;
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (f.get(directories - 4, 4) < 2) return names; // no import directory entry
    const std::uint64_t import_rva = f.get(directories + 8, 4);
    if (!f.ok() || import_rva == 0) return names;
    // The file offset of an address once loaded, or 0 when no section holds it.
    auto offset_of = [&](std::uint64_t rva) -> std::uint64_t {
        for (std::uint64_t i = 0; i < section_count && i < max_pe_sections; ++i) {
            const std::uint64_t h = optional + optional_size + 40 * i;
            const std::uint64_t address = f.get(h + 12, 4), raw_size = f.get(h + 16, 4),
                                raw_offset = f.get(h + 20, 4);
            if (!f.ok()) return 0;
            if (rva >= address && rva - address < raw_size) return raw_offset + (rva - address);
        }
        return 0;
    };
    const std::uint64_t table = offset_of(import_rva);
    if (table == 0) return names;
    // 20-byte descriptors, the name's address at +12, ended by a null one.
    for (std::uint32_t i = 0; i < max_imports; ++i) {
        const std::uint64_t name_rva = f.get(table + 20ull * i + 12, 4);
        if (!f.ok() || name_rva == 0) break;
        const std::uint64_t at = offset_of(name_rva);
        if (at == 0) continue;
        const std::string name = dll_name(f, at);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::vector<std::string> pe_imported_dlls(std::string_view file) {
    bytes::reader r(bytes::in_memory, file);
    return pe_imported_dlls(r);
}
