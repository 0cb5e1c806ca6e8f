// The ARM device reader: ELF section headers, the symbol tables (mapping
// symbols mark data and Thumb code inside executable sections), the dynamic
// section, and a decoder of just the encodings an ARMv4 core lacks. Every
// field goes through byte_reader, so a damaged file reads as zeros and an
// error, never past its end.
#include "validator/arm_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "validator/byte_reader.h"

namespace arm_device {

const char* armv4_lacks(std::uint32_t w) {
    if ((w >> 28) == 0xF) { // the unconditional space
        if ((w & 0xFE000000) == 0xFA000000) return "blx";
        if ((w & 0xFD70F000) == 0xF550F000) return "pld";
        if (w == 0xF57FF01F) return "clrex";
        return nullptr;
    }
    if ((w & 0x0FFFFFF0) == 0x012FFF10) return "bx";
    if ((w & 0x0FFFFFF0) == 0x012FFF30) return "blx";
    if ((w & 0x0FFF0FF0) == 0x016F0F10) return "clz";
    if ((w & 0x0E1000F0) == 0x000000D0) return "ldrd";
    if ((w & 0x0E1000F0) == 0x000000F0) return "strd";
    if ((w & 0x0F9000F0) == 0x01000050) return "qadd/qsub";
    if ((w & 0x0F900090) == 0x01000080) return "DSP multiply";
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
    auto list = [](const std::vector<std::string>& names) {
        std::string s;
        for (std::size_t i = 0; i < names.size() && i < 5; ++i) s += (i ? ", " : "") + names[i];
        if (names.size() > 5) s += ", ... (" + std::to_string(names.size()) + ")";
        return s;
    };
    if (!thumb.empty()) add("Thumb code: " + list(thumb));
    if (!float_helpers.empty()) add("floating-point helpers imported: " + list(float_helpers));
    if (text_relocations) add("text relocations");
    return out;
}

namespace {

constexpr std::uint64_t em_arm = 40;
constexpr std::uint64_t sht_symtab = 2, sht_dynamic = 6, sht_dynsym = 11;
constexpr std::uint64_t shf_execinstr = 4;
constexpr std::uint64_t dt_null = 0, dt_textrel = 22, dt_flags = 30, df_textrel = 4;
constexpr std::size_t longest_name = 256;

struct section {
    std::uint64_t type, flags, addr, offset, size, link;
};

// The NUL-terminated name at `at`, cut at the file's end or longest_name.
std::string_view c_string(const std::string& file, std::uint64_t at) {
    if (at >= file.size()) return {};
    const std::size_t most = std::min<std::size_t>(file.size() - at, longest_name);
    const char* start = file.data() + at;
    const void* nul = std::memchr(start, 0, most);
    return {start, nul ? std::size_t(static_cast<const char*>(nul) - start) : most};
}

bool is_runtime_helper(std::string_view n) {
    if (n.starts_with("__aeabi_") || n.starts_with("__gnu_")) return true;
    // libgcc's: two underscores, lower-case letters, a digit at the end.
    if (n.size() < 4 || !n.starts_with("__") || n.back() < '0' || n.back() > '9') return false;
    return std::all_of(n.begin() + 2, n.end() - 1, [](char c) { return c >= 'a' && c <= 'z'; });
}

} // namespace

// The helpers a compiler calls for what the core cannot do in one
// instruction, as libgcc and the ARM run-time ABI name them.
bool is_float_helper(std::string_view n) {
    if (n.starts_with("__aeabi_")) {
        const std::string_view rest = n.substr(8);
        return rest.starts_with('d') || rest.starts_with('f') ||
               rest.find("2d") != std::string_view::npos ||
               rest.find("2f") != std::string_view::npos;
    }
    if (!n.starts_with("__") || n.size() < 5 || !std::all_of(n.begin() + 2, n.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        }))
        return false;
    return n.find("df") != std::string_view::npos || n.find("sf") != std::string_view::npos ||
           n.find("tf") != std::string_view::npos;
}

bool read_report(const std::string& file, report& r, std::string& error) {
    r = report{};
    if (file.size() < 52 || std::memcmp(file.data(),
                                        "\x7f"
                                        "ELF",
                                        4) != 0) {
        error = "not an ELF file";
        return false;
    }
    byte_reader b{file};
    b.big_endian = file[5] == 2;
    if (file[4] != 1 || b.get(18, 2) != em_arm) return true; // not 32-bit ARM
    r.arm = true;
    const std::uint64_t shoff = b.get(0x20, 4), shentsize = b.get(0x2E, 2), shnum = b.get(0x30, 2);
    if (!b.ok || shoff == 0 || shnum == 0 || shentsize < 40) {
        error = "no section headers";
        return false;
    }
    std::vector<section> sections;
    for (std::uint64_t i = 0; i < shnum && b.ok; ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        sections.push_back({b.get(h + 4, 4), b.get(h + 8, 4), b.get(h + 0xC, 4), b.get(h + 0x10, 4),
                            b.get(h + 0x14, 4), b.get(h + 0x18, 4)});
    }
    if (!b.ok) {
        error = "truncated section headers";
        return false;
    }

    // Mapping symbols per executable section: where ARM code ('a'), data ('d')
    // and Thumb code ('t') start.
    // Tables and code that overlap (no linker makes them) would have the
    // work grow with the square of a hostile file's size: each byte is
    // read for one table and one section of code at most.
    std::map<std::uint64_t, std::map<std::uint64_t, char>> mapping;
    std::uint64_t table_bytes = 0, code_bytes = 0;
    for (const section& s : sections) {
        if (s.type != sht_symtab && s.type != sht_dynsym) continue;
        if (s.link >= sections.size() || s.offset > file.size() ||
            file.size() - s.offset < s.size) {
            error = "truncated symbol table";
            return false;
        }
        table_bytes += s.size;
        if (table_bytes > file.size()) {
            error = "overlapping symbol tables";
            return false;
        }
        const section& strings = sections[s.link];
        for (std::uint64_t e = s.offset + 16; e + 16 <= s.offset + s.size; e += 16) {
            const std::uint64_t name = b.get(e, 4), value = b.get(e + 4, 4);
            const unsigned info = unsigned(b.get(e + 12, 1)), shndx = unsigned(b.get(e + 14, 2));
            const std::string_view n = c_string(file, strings.offset + name);
            constexpr unsigned stt_func = 2, shn_undef = 0;
            if (shndx == shn_undef) {
                if (s.type != sht_dynsym || n.empty()) continue;
                if (is_float_helper(n))
                    r.float_helpers.emplace_back(n);
                else if (is_runtime_helper(n))
                    r.other_helpers.emplace_back(n);
                continue;
            }
            if (shndx >= sections.size() || !(sections[shndx].flags & shf_execinstr)) continue;
            if (n.size() >= 2 && n[0] == '$' && (n[1] == 'a' || n[1] == 'd' || n[1] == 't') &&
                (n.size() == 2 || n[2] == '.')) {
                mapping[shndx][value] = n[1];
                if (n[1] == 't') {
                    char at[40];
                    std::snprintf(at, sizeof at, "code at 0x%llx",
                                  static_cast<unsigned long long>(value));
                    r.thumb.push_back(at);
                }
            } else if ((info & 15) == stt_func && (value & 1) &&
                       std::find(r.thumb.begin(), r.thumb.end(), n) == r.thumb.end()) {
                r.thumb.emplace_back(n);
            }
        }
    }
    for (std::vector<std::string>* names : {&r.float_helpers, &r.other_helpers}) {
        std::sort(names->begin(), names->end());
        names->erase(std::unique(names->begin(), names->end()), names->end());
    }

    for (std::size_t i = 0; i < sections.size(); ++i) {
        const section& s = sections[i];
        if (s.type == sht_dynamic) {
            for (std::uint64_t e = s.offset; e + 8 <= s.offset + s.size; e += 8) {
                const std::uint64_t tag = b.get(e, 4), val = b.get(e + 4, 4);
                if (!b.ok || tag == dt_null) break;
                if (tag == dt_textrel || (tag == dt_flags && (val & df_textrel)))
                    r.text_relocations = true;
            }
            continue;
        }
        if (!(s.flags & shf_execinstr) || s.type == 8 /* SHT_NOBITS */) continue;
        if (s.offset > file.size() || file.size() - s.offset < s.size) {
            error = "truncated executable section";
            return false;
        }
        code_bytes += s.size;
        if (code_bytes > file.size()) {
            error = "overlapping executable sections";
            return false;
        }
        const std::map<std::uint64_t, char>& marks = mapping[i];
        for (std::uint64_t k = 0; k + 4 <= s.size; k += 4) {
            const std::uint64_t address = s.addr + k;
            auto m = marks.upper_bound(address);
            const char kind = m == marks.begin() ? 'a' : std::prev(m)->second;
            if (kind != 'a') continue;
            const char* name = armv4_lacks(std::uint32_t(b.get(s.offset + k, 4)));
            if (!name) continue;
            auto u = std::find_if(r.lacking.begin(), r.lacking.end(),
                                  [name](const instruction_use& x) { return x.name == name; });
            if (u == r.lacking.end()) {
                r.lacking.push_back({name, 0, address, {}});
                u = r.lacking.end() - 1;
            }
            ++u->count;
            if (u->at.size() < most_addresses) u->at.push_back(address);
        }
    }
    if (!b.ok) {
        error = "truncated ELF file";
        return false;
    }
    return true;
}

} // namespace arm_device
