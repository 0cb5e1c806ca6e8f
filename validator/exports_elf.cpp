// The exported symbols of an ELF shared object, read from its .dynsym section
// without a loader or an outside tool, so that nothing of the plug-in runs.
#include <cstring>
#include <set>

#include "validator/byte_reader.h"
#include "validator/exports.h"
#include "validator/whole_file.h"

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

} // namespace

// Takes the first dynamic symbol section, follows its link to the string table and keeps the
// symbols that are defined and visible to other modules. Names are appended to the list as they
// are found, so after a false return it may hold part of them; the caller must drop those.
bool read_elf_exported_symbols(const std::string& path, std::vector<std::string>& names,
                               std::string& error) {
    const std::optional<std::string> read = read_whole_file(path);
    if (!read) {
        error = "cannot read " + path;
        return false;
    }
    const std::string& file = *read;
    // The size test comes first so that the four magic bytes, and the class and byte-order bytes
    // read further down, are known to exist.
    if (file.size() < 64 || std::memcmp(file.data(),
                                        "\x7f"
                                        "ELF",
                                        4) != 0) {
        error = "not an ELF file";
        return false;
    }
    // Byte 4 is the ELF class, 2 meaning 64-bit, and byte 5 the data encoding, 2 meaning
    // big-endian. The byte order must be set before the first multi-byte read.
    const bool wide = file[4] == 2;
    byte_reader r{file};
    r.big_endian = file[5] == 2;
    // Section headers: offset, entry size and count, from the ELF header.
    const std::uint64_t shoff = wide ? r.get(0x28, 8) : r.get(0x20, 4);
    const std::uint64_t shentsize = r.get(wide ? 0x3A : 0x2E, 2);
    const std::uint64_t shnum = r.get(wide ? 0x3C : 0x30, 2);
    if (!r.ok || shoff == 0 || shnum == 0) {
        error = "no section headers";
        return false;
    }
    struct section {
        std::uint64_t type, offset, size, link, entsize;
    };
    // Reads header i in the layout of the file's class. It checks nothing itself: callers keep i
    // below shnum and look at r.ok afterwards.
    auto section_at = [&](std::uint64_t i) {
        const std::uint64_t h = shoff + i * shentsize;
        if (wide)
            return section{r.get(h + 4, 4), r.get(h + 0x18, 8), r.get(h + 0x20, 8),
                           r.get(h + 0x28, 4), r.get(h + 0x38, 8)};
        return section{r.get(h + 4, 4), r.get(h + 0x10, 4), r.get(h + 0x14, 4), r.get(h + 0x18, 4),
                       r.get(h + 0x24, 4)};
    };
    constexpr std::uint64_t sht_dynsym = 11;
    for (std::uint64_t i = 0; i < shnum && r.ok; ++i) {
        const section dynsym = section_at(i);
        if (dynsym.type != sht_dynsym) continue;
        // The link field is the index of the section holding the names, so it must be a real
        // index; a zero entry size would make the division below divide by zero.
        if (dynsym.link >= shnum || dynsym.entsize == 0) break;
        const section strtab = section_at(dynsym.link);
        // Entry 0 is the reserved null symbol, so counting starts at 1: a size of 72 with entries
        // of 24 bytes gives three entries, of which 1 and 2 are read.
        for (std::uint64_t s = 1; s < dynsym.size / dynsym.entsize && r.ok; ++s) {
            const std::uint64_t e = dynsym.offset + s * dynsym.entsize;
            std::uint64_t name, value;
            unsigned info, other, shndx;
            if (wide) {
                name = r.get(e, 4);
                info = unsigned(r.get(e + 4, 1));
                other = unsigned(r.get(e + 5, 1));
                shndx = unsigned(r.get(e + 6, 2));
                value = r.get(e + 8, 8);
            } else {
                name = r.get(e, 4);
                value = r.get(e + 4, 4);
                info = unsigned(r.get(e + 12, 1));
                other = unsigned(r.get(e + 13, 1));
                shndx = unsigned(r.get(e + 14, 2));
            }
            // The info byte packs two values: 0x12 gives binding 1 (global) and type 2 (a
            // function). Visibility is the low two bits of the other byte.
            const unsigned bind = info >> 4, type = info & 15, visibility = other & 3;
            constexpr unsigned stb_global = 1, stb_weak = 2, stb_gnu_unique = 10;
            constexpr unsigned stt_section = 3, stt_file = 4;
            constexpr unsigned shn_undef = 0, shn_abs = 0xFFF1;
            constexpr unsigned stv_default = 0, stv_protected = 3;
            if (shndx == shn_undef) continue; // imported, not defined here
            if (bind != stb_global && bind != stb_weak && bind != stb_gnu_unique) continue;
            if (visibility != stv_default && visibility != stv_protected) continue;
            if (type == stt_section || type == stt_file) continue;
            if (shndx == shn_abs && value == 0) continue; // a version name
            std::string text;
            // The name offset counts from the start of the string table. The end of the file
            // bounds the loop, so a name with no terminating zero cannot run past the buffer.
            for (std::uint64_t k = strtab.offset + name; k < file.size() && file[k] != 0; ++k)
                text += file[k];
            if (!linker_symbols().count(text)) names.push_back(text);
        }
        // A failed read inside the symbol loop ends up here and is reported as truncation instead
        // of returning a partial list as success.
        if (!r.ok) break;
        return true;
    }
    error = r.ok ? "no dynamic symbol table" : "truncated ELF file";
    return false;
}

} // namespace validate
