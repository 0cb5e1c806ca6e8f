// The ARM device reader: ELF section headers, the symbol tables (mapping
// symbols mark data and Thumb code inside executable sections), the dynamic
// section, and a decoder of just the encodings an ARMv4 core lacks. Every
// field is read at its offset through bytes::reader, so a damaged file reads
// as zeros and an error, never past its end, and a hostile one within the
// reader's caps.
#include "validator/arm_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bytes/reader.h"

namespace validate::arm_device {

// Names the instruction in w that an ARMv4 core lacks, or returns null. The masks keep the bits
// that identify an instruction and drop condition and registers: 0xE12FFF1E & 0x0FFFFFF0 is
// 0x012FFF10, so it is a bx.
const char* armv4_lacks(std::uint32_t w) {
    // This space must be split off first: the later masks ignore the top four bits and would give
    // these words the wrong name.
    if ((w >> 28) == 0xF) { // the unconditional space
        if ((w & 0xFE000000) == 0xFA000000) return "blx";
        if ((w & 0xFD70F000) == 0xF550F000) return "pld";
        if (w == 0xF57FF01F) return "clrex";
        return nullptr;
    }
    if ((w & 0x0FFFFFF0) == 0x012FFF10) return "bx";
    if ((w & 0x0FFFFFF0) == 0x012FFF30) return "blx";
    if ((w & 0x0FFF0FF0) == 0x016F0F10) return "clz";
    // Bit 20 has to be clear here. With it set, the same low bits are the signed loads ldrsb and
    // ldrsh, which ARMv4 does have.
    if ((w & 0x0E1000F0) == 0x000000D0) return "ldrd";
    if ((w & 0x0E1000F0) == 0x000000F0) return "strd";
    if ((w & 0x0F9000F0) == 0x01000050) return "qadd/qsub";
    if ((w & 0x0F900090) == 0x01000080) return "DSP multiply";
    // Bit 23 separates these from swp, which has the same 1001 in bits 4 to 7 but exists on ARMv4.
    if ((w & 0x0F8000F0) == 0x01800090) return "ldrex/strex";
    return nullptr;
}

std::string report::problems() const {
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
    if (!lacking.empty()) {
        std::string part = "ARMv4 lacks";
        for (const instruction_use& u : lacking) {
            char at[96];
            std::snprintf(at, sizeof at, "%s %s x%llu (first at 0x%llx)",
                          &u == &lacking.front() ? "" : ",", u.name.c_str(),
                          static_cast<unsigned long long>(u.count),
                          static_cast<unsigned long long>(u.first));
            part += at;
        }
        add(part);
    }
    auto list = [](const std::vector<std::string>& names, std::uint64_t count) {
        std::string s;
        for (std::size_t i = 0; i < names.size() && i < 5; ++i) s += (i ? ", " : "") + names[i];
        if (count > 5) s += ", ... (" + std::to_string(count) + ")";
        return s;
    };
    if (!thumb.empty()) add("Thumb code: " + list(thumb, thumb_count));
    if (!float_helpers.empty()) add("floating-point helpers imported: " + list(float_helpers, float_helpers.size()));
    if (text_relocations) add("text relocations");
    return out;
}

// The helpers a compiler calls for what the core cannot do in one
// instruction, as libgcc and the ARM run-time ABI name them.
bool is_float_helper(std::string_view n) {
    if (n.starts_with("__aeabi_")) {
        // Drops the eight characters of "__aeabi_". What remains starts with d or f for arithmetic
        // (dadd, fmul) and contains 2d or 2f for conversions from integers (i2d).
        const std::string_view rest = n.substr(8);
        return rest.starts_with('d') || rest.starts_with('f') ||
               rest.find("2d") != std::string_view::npos ||
               rest.find("2f") != std::string_view::npos;
    }
    if (!n.starts_with("__") || n.size() < 5 || !std::all_of(n.begin() + 2, n.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        }))
        return false;
    // The mode letters sf, df and tf mark float, double and quad: __adddf3 matches, while __muldi3
    // does not and falls to is_runtime_helper.
    return n.find("df") != std::string_view::npos || n.find("sf") != std::string_view::npos ||
           n.find("tf") != std::string_view::npos;
}

namespace {

constexpr std::uint64_t em_arm = 40;
constexpr std::uint64_t sht_symtab = 2, sht_dynamic = 6, sht_nobits = 8, sht_dynsym = 11;
constexpr std::uint64_t shf_execinstr = 4;
constexpr std::uint64_t dt_null = 0, dt_textrel = 22, dt_flags = 30, df_textrel = 4;
// Of a hostile file's Thumb functions, the first this many are named.
constexpr std::size_t most_thumb_names = 64;

// ELF32 fields are 32 bits wide but held in 64, so sums such as offset + size cannot wrap.
struct section {
    std::uint64_t type, flags, addr, offset, size, link;
};

// Where ARM code ('a'), data ('d') or Thumb code ('t') starts in a section.
struct mark {
    std::uint64_t section, address;
    char kind;
    bool operator<(const mark& o) const {
        return section != o.section ? section < o.section : address < o.address;
    }
};

// Also accepts floating-point names such as __adddf3, so the caller has to ask is_float_helper
// first.
bool is_runtime_helper(std::string_view n) {
    if (n.starts_with("__aeabi_") || n.starts_with("__gnu_")) return true;
    // libgcc's: two underscores, lower-case letters, a digit at the end.
    if (n.size() < 4 || !n.starts_with("__") || n.back() < '0' || n.back() > '9') return false;
    return std::all_of(n.begin() + 2, n.end() - 1, [](char c) { return c >= 'a' && c <= 'z'; });
}

bool read_sections(bytes::reader& b, std::vector<section>& sections, std::string& error) {
    const std::uint64_t shoff = b.get(0x20, 4), shentsize = b.get(0x2E, 2), shnum = b.get(0x30, 2);
    if (!b.ok() || shoff == 0 || shnum == 0 || shentsize < 40) {
        error = "no section headers";
        return false;
    }
    if (shnum > bytes::max_sections || !b.fits(shoff, shnum * shentsize)) {
        error = shnum > bytes::max_sections ? "more than " + bytes::count_text(bytes::max_sections) +
                                                  " section headers"
                                            : "truncated section headers";
        return false;
    }
    for (std::uint64_t i = 0; i < shnum && b.ok(); ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        sections.push_back({b.get(h + 4, 4), b.get(h + 8, 4), b.get(h + 0xC, 4), b.get(h + 0x10, 4),
                            b.get(h + 0x14, 4), b.get(h + 0x18, 4)});
    }
    if (!b.ok()) error = "truncated section headers";
    return b.ok();
}

// One symbol of a table: an import is a helper or not; a defined one in
// code may mark ARM, data or Thumb.
void read_symbol(bytes::reader& b, const std::vector<section>& sections, const section& table,
                 std::uint64_t e, std::vector<mark>& marks, report& r) {
    const std::uint64_t name = b.get(e, 4), value = b.get(e + 4, 4);
    const unsigned info = unsigned(b.get(e + 12, 1)), shndx = unsigned(b.get(e + 14, 2));
    constexpr unsigned stt_func = 2, shn_undef = 0;
    const bool import = shndx == shn_undef;
    if (import ? table.type != sht_dynsym
               : shndx >= sections.size() || !(sections[shndx].flags & shf_execinstr))
        return;
    const section& strings = sections[table.link];
    if (name >= strings.size) return; // no name in its string table
    const std::string n = b.name(strings.offset + name, "a symbol's name");
    if (!b.ok() || n.empty()) return;
    if (import) {
        if (is_float_helper(n))
            r.float_helpers.push_back(n);
        else if (is_runtime_helper(n))
            r.other_helpers.push_back(n);
    } else if (n.size() >= 2 && n[0] == '$' && (n[1] == 'a' || n[1] == 'd' || n[1] == 't') &&
               (n.size() == 2 || n[2] == '.')) {
        marks.push_back({shndx, value, n[1]});
        if (n[1] == 't' && r.thumb.size() < most_thumb_names) {
            char at[40];
            std::snprintf(at, sizeof at, "code at 0x%llx", static_cast<unsigned long long>(value));
            r.thumb.push_back(at);
        }
        if (n[1] == 't') ++r.thumb_count;
    } else if ((info & 15) == stt_func && (value & 1)) {
        if (std::find(r.thumb.begin(), r.thumb.end(), n) != r.thumb.end()) return;
        if (r.thumb.size() < most_thumb_names) r.thumb.push_back(n);
        ++r.thumb_count;
    }
}

// The symbol tables: mapping symbols into marks, sorted; imported helpers into r.
// Tables and code that overlap (no linker makes them) would have the work
// grow with the square of a hostile file's size: each byte is read for one
// table and one section of code at most.
bool read_symbols(bytes::reader& b, const std::vector<section>& sections, std::vector<mark>& marks,
                  report& r, std::string& error) {
    std::uint64_t table_bytes = 0;
    for (const section& s : sections) {
        if (s.type != sht_symtab && s.type != sht_dynsym) continue;
        if (s.link >= sections.size() || !b.fits(s.offset, s.size)) {
            error = "truncated symbol table";
            return false;
        }
        table_bytes += s.size;
        if (table_bytes > b.size()) {
            error = "overlapping symbol tables";
            return false;
        }
        if (table_bytes / 16 > bytes::max_symbols) {
            error = "symbol tables of more than " + bytes::count_text(bytes::max_symbols) +
                    " entries";
            return false;
        }
        for (std::uint64_t e = s.offset + 16; e + 16 <= s.offset + s.size && b.ok(); e += 16)
            read_symbol(b, sections, s, e, marks, r);
    }
    if (!b.ok()) {
        error = b.error();
        return false;
    }
    // Stable: of two marks at one address, the later in the file counts.
    std::stable_sort(marks.begin(), marks.end());
    for (std::vector<std::string>* names : {&r.float_helpers, &r.other_helpers}) {
        std::sort(names->begin(), names->end());
        names->erase(std::unique(names->begin(), names->end()), names->end());
    }
    return true;
}

bool read_dynamic(bytes::reader& b, const section& s, std::uint64_t& dynamic_bytes, report& r,
                  std::string& error) {
    dynamic_bytes += b.fits(s.offset, 0) ? std::min(s.size, b.size() - s.offset) : 0;
    if (dynamic_bytes > b.size()) {
        error = "overlapping dynamic sections";
        return false;
    }
    for (std::uint64_t e = s.offset; e + 8 <= s.offset + s.size; e += 8) {
        const std::uint64_t tag = b.get(e, 4), val = b.get(e + 4, 4);
        if (!b.ok() || tag == dt_null) break;
        if (tag == dt_textrel || (tag == dt_flags && (val & df_textrel))) r.text_relocations = true;
    }
    return true;
}

void count_lacking(report& r, const char* name, std::uint64_t address) {
    auto u = std::find_if(r.lacking.begin(), r.lacking.end(),
                          [name](const instruction_use& x) { return x.name == name; });
    if (u == r.lacking.end()) {
        r.lacking.push_back({name, 0, address, {}});
        u = r.lacking.end() - 1;
    }
    ++u->count;
    if (u->at.size() < most_addresses) u->at.push_back(address);
}

// The ARM code of section `index`: its words between the marks that say ARM.
void decode(bytes::reader& b, const section& s, std::uint64_t index, const std::vector<mark>& marks,
            report& r) {
    auto m = std::lower_bound(marks.begin(), marks.end(), mark{index, 0, 0});
    const auto end = std::upper_bound(marks.begin(), marks.end(), mark{index, ~0ull, 0});
    char kind = 'a';
    for (std::uint64_t k = 0; k + 4 <= s.size && b.ok();) {
        const std::string_view words = b.span(s.offset + k, std::size_t(std::min<std::uint64_t>(s.size - k, 1 << 16)));
        if (words.size() < 4) {
            // A word across two windows.
            const std::uint64_t address = s.addr + k;
            for (; m != end && m->address <= address; ++m) kind = m->kind;
            if (kind == 'a')
                if (const char* name = armv4_lacks(std::uint32_t(b.get(s.offset + k, 4))))
                    count_lacking(r, name, address);
            k += 4;
            continue;
        }
        for (std::size_t at = 0; at + 4 <= words.size() && k + 4 <= s.size; at += 4, k += 4) {
            const std::uint64_t address = s.addr + k;
            for (; m != end && m->address <= address; ++m) kind = m->kind;
            if (kind != 'a') continue;
            const auto* p = reinterpret_cast<const unsigned char*>(words.data() + at);
            const std::uint32_t w =
                b.big_endian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                   std::uint32_t(p[2]) << 8 | p[3]
                             : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                                   std::uint32_t(p[1]) << 8 | p[0];
            if (const char* name = armv4_lacks(w)) count_lacking(r, name, address);
        }
    }
}

bool read_code(bytes::reader& b, const std::vector<section>& sections,
               const std::vector<mark>& marks, report& r, std::string& error) {
    std::uint64_t code_bytes = 0, dynamic_bytes = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const section& s = sections[i];
        if (s.type == sht_dynamic) {
            if (!read_dynamic(b, s, dynamic_bytes, r, error)) return false;
            continue;
        }
        if (!(s.flags & shf_execinstr) || s.type == sht_nobits) continue;
        if (!b.fits(s.offset, s.size)) {
            error = "truncated executable section";
            return false;
        }
        code_bytes += s.size;
        if (code_bytes > b.size()) {
            error = "overlapping executable sections";
            return false;
        }
        if (code_bytes > bytes::max_code) {
            error = "executable sections of more than " + bytes::count_text(bytes::max_code) +
                    " bytes, more than this reader decodes";
            return false;
        }
        decode(b, s, i, marks, r);
    }
    if (!b.ok()) {
        error = b.error().rfind("a field past", 0) == 0 ? "truncated ELF file" : b.error();
        return false;
    }
    return true;
}

} // namespace

bool read_report(bytes::reader& b, report& r, std::string& error) {
    r = report{};
    if (!b.ok()) {
        error = b.error();
        return false;
    }
    if (!bytes::starts_elf(b, 52)) {
        error = "not an ELF file";
        return false;
    }
    b.big_endian = b.get(5, 1) == 2;
    if (b.get(4, 1) != 1 || b.get(18, 2) != em_arm) return true; // not 32-bit ARM
    r.arm = true;
    std::vector<section> sections;
    std::vector<mark> marks;
    return read_sections(b, sections, error) && read_symbols(b, sections, marks, r, error) &&
           read_code(b, sections, marks, r, error);
}

bool read_report(std::string_view file, report& r, std::string& error) {
    bytes::reader b(bytes::in_memory, file);
    return read_report(b, r, error);
}

} // namespace validate::arm_device
