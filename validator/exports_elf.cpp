// The exported symbols of an ELF shared object, read from its .dynsym section
// without a loader or an outside tool, so that nothing of the plug-in runs.
// Each field is read at its offset (bytes::reader), each count bounded by the
// file's size and the reader's caps.
#include <set>

#include "bytes/reader.h"
#include "validator/exports.h"

namespace validate {

namespace {

// What every linker adds on its own.
const std::set<std::string>& linker_symbols() {
    // Built on the first call and shared by later ones. The match is on the whole name, so a
    // plug-in symbol that merely starts with one of these is still reported.
    static const std::set<std::string> names{"_init",
                                             "_fini",
                                             "_edata",
                                             "_end",
                                             "__bss_start",
                                             "_DYNAMIC",
                                             "_GLOBAL_OFFSET_TABLE_",
                                             "__end__",
                                             "__bss_start__",
                                             "_bss_end__",
                                             "__bss_end__"};
    return names;
}

struct section {
    std::uint64_t type, offset, size, link, entsize;
};

section section_at(bytes::reader& r, bool wide, std::uint64_t header) {
    const std::uint64_t h = header;
    if (wide)
        return {r.get(h + 4, 4), r.get(h + 0x18, 8), r.get(h + 0x20, 8), r.get(h + 0x28, 4),
                r.get(h + 0x38, 8)};
    return {r.get(h + 4, 4), r.get(h + 0x10, 4), r.get(h + 0x14, 4), r.get(h + 0x18, 4),
            r.get(h + 0x24, 4)};
}

// Whether the symbol at e is one the object offers to others, and its name's
// offset in the string table.
bool exported(bytes::reader& r, bool wide, std::uint64_t e, std::uint64_t& name) {
    std::uint64_t value;
    unsigned info, other, shndx;
    name = r.get(e, 4);
    if (wide) {
        info = unsigned(r.get(e + 4, 1));
        other = unsigned(r.get(e + 5, 1));
        shndx = unsigned(r.get(e + 6, 2));
        value = r.get(e + 8, 8);
    } else {
        value = r.get(e + 4, 4);
        info = unsigned(r.get(e + 12, 1));
        other = unsigned(r.get(e + 13, 1));
        shndx = unsigned(r.get(e + 14, 2));
    }
    const unsigned bind = info >> 4, type = info & 15, visibility = other & 3;
    constexpr unsigned stb_global = 1, stb_weak = 2, stb_gnu_unique = 10;
    constexpr unsigned stt_section = 3, stt_file = 4;
    constexpr unsigned shn_undef = 0, shn_abs = 0xFFF1;
    constexpr unsigned stv_default = 0, stv_protected = 3;
    if (shndx == shn_undef) return false; // imported, not defined here
    if (bind != stb_global && bind != stb_weak && bind != stb_gnu_unique) return false;
    if (visibility != stv_default && visibility != stv_protected) return false;
    if (type == stt_section || type == stt_file) return false;
    return !(shndx == shn_abs && value == 0); // a version name
}

bool read_dynsym(bytes::reader& r, bool wide, const section& dynsym, const section& strtab,
                 std::vector<std::string>& names) {
    if (!r.fits(dynsym.offset, dynsym.size)) {
        r.fail("truncated ELF file");
        return false;
    }
    const std::uint64_t count = dynsym.size / dynsym.entsize;
    if (count > bytes::max_symbols) {
        r.fail("a dynamic symbol table of " + bytes::count_text(count) + " entries, more than " +
               bytes::count_text(bytes::max_symbols));
        return false;
    }
    for (std::uint64_t s = 1; s < count && r.ok(); ++s) {
        std::uint64_t name = 0;
        if (!exported(r, wide, dynsym.offset + s * dynsym.entsize, name) || !r.ok()) continue;
        if (name >= strtab.size) {
            r.fail("a symbol's name lies outside its string table");
            break;
        }
        const std::string text = r.name(strtab.offset + name, "a symbol's name");
        if (r.ok() && !linker_symbols().count(text)) names.push_back(text);
    }
    return r.ok();
}

} // namespace

bool read_elf_exported_symbols(bytes::reader& r, std::vector<std::string>& names,
                               std::string& error) {
    if (!r.ok()) {
        error = r.error();
        return false;
    }
    if (!bytes::starts_elf(r, 64)) {
        error = "not an ELF file";
        return false;
    }
    const bool wide = r.get(4, 1) == 2;
    r.big_endian = r.get(5, 1) == 2;
    // Section headers: offset, entry size and count, from the ELF header.
    const std::uint64_t shoff = wide ? r.get(0x28, 8) : r.get(0x20, 4);
    const std::uint64_t shentsize = r.get(wide ? 0x3A : 0x2E, 2);
    const std::uint64_t shnum = r.get(wide ? 0x3C : 0x30, 2);
    if (!r.ok() || shoff == 0 || shnum == 0) {
        error = "no section headers";
        return false;
    }
    if (shentsize < (wide ? 64u : 40u) || shoff > r.size() || (r.size() - shoff) / shentsize < shnum) {
        error = "truncated ELF file";
        return false;
    }
    constexpr std::uint64_t sht_dynsym = 11;
    for (std::uint64_t i = 0; i < shnum && r.ok(); ++i) {
        const section dynsym = section_at(r, wide, shoff + i * shentsize);
        if (dynsym.type != sht_dynsym) continue;
        if (dynsym.link >= shnum || dynsym.entsize == 0) break;
        const section strtab = section_at(r, wide, shoff + dynsym.link * shentsize);
        if (read_dynsym(r, wide, dynsym, strtab, names)) return true;
        break;
    }
    error = r.ok() ? "no dynamic symbol table" : r.error();
    if (error.rfind("a field past", 0) == 0) error = "truncated ELF file";
    return false;
}

bool read_elf_exported_symbols(const std::string& path, std::vector<std::string>& names,
                               std::string& error) {
    bytes::reader r(path);
    return read_elf_exported_symbols(r, names, error);
}

} // namespace validate
