#include "os/pe_imports.h"

#include <cstdint>

namespace {

// Little-endian fields; a read past the end makes ok false and gives 0.
struct fields {
    std::string_view b;
    bool ok = true;
    std::uint32_t get(std::uint64_t at, unsigned n) {
        if (at > b.size() || b.size() - at < n) {
            ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
        return v;
    }
};

// More than any real DLL imports; a loop over a broken table stops here.
constexpr std::uint32_t max_imports = 4096;
constexpr std::size_t max_name = 260;

} // namespace

std::vector<std::string> pe_imported_dlls(std::string_view file) {
    std::vector<std::string> names;
    fields f{file};
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return names;
    const std::uint32_t pe = f.get(0x3C, 4);
    if (f.get(pe, 4) != 0x00004550u || !f.ok) return names;
    const std::uint32_t section_count = f.get(pe + 6, 2);
    const std::uint32_t optional_size = f.get(pe + 20, 2);
    const std::uint64_t optional = std::uint64_t(pe) + 24;
    const std::uint32_t magic = f.get(optional, 2);
    if (magic != 0x10B && magic != 0x20B) return names;
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (f.get(directories - 4, 4) < 2) return names; // no import directory entry
    const std::uint32_t import_rva = f.get(directories + 8, 4);
    if (!f.ok || import_rva == 0) return names;
    // The file offset of an address once loaded, or 0 when no section holds it.
    auto offset_of = [&](std::uint32_t rva) -> std::uint64_t {
        for (std::uint32_t i = 0; i < section_count && i < 96; ++i) {
            const std::uint64_t h = optional + optional_size + 40ull * i;
            const std::uint32_t address = f.get(h + 12, 4), raw_size = f.get(h + 16, 4),
                                raw_offset = f.get(h + 20, 4);
            if (!f.ok) return 0;
            if (rva >= address && rva - address < raw_size) return std::uint64_t(raw_offset) + (rva - address);
        }
        return 0;
    };
    const std::uint64_t table = offset_of(import_rva);
    if (table == 0) return names;
    // 20-byte descriptors, the name's address at +12, ended by a null one.
    for (std::uint32_t i = 0; i < max_imports; ++i) {
        const std::uint32_t name_rva = f.get(table + 20ull * i + 12, 4);
        if (!f.ok || name_rva == 0) break;
        const std::uint64_t at = offset_of(name_rva);
        if (at == 0) continue;
        std::string name;
        for (std::uint64_t k = at; k < file.size() && file[k] != '\0' && name.size() < max_name; ++k)
            name += file[k];
        if (!name.empty()) names.push_back(name);
    }
    return names;
}
