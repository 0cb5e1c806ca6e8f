// The symbol tables and program headers of a 32-bit ELF file, read through
// the bounded reader: a damaged file gives fewer symbols, never a read past
// its end, and a hostile one no more work than the reader's caps.
#include "validator/arm_symbols.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <cstdio>
#include <cstring>


namespace validate::arm_device {

namespace {

constexpr std::uint64_t sht_symtab = 2, sht_dynsym = 11, pt_load = 1, pf_x = 1;
constexpr unsigned stt_func = 2;

// Whether the file is 32-bit ELF; sets the reader's byte order from it.
bool elf32(bytes::reader& b) {
    b.big_endian = false;
    if (!bytes::starts_elf(b, 52) || b.get(4, 1) != 1) return false;
    b.big_endian = b.get(5, 1) == 2;
    return b.ok();
}

// The function symbols of the tables of one type.
void read_table(bytes::reader& b, std::uint64_t type, std::vector<function_symbol>& out) {
    const std::uint64_t shoff = b.get(0x20, 4), shentsize = b.get(0x2E, 2), shnum = b.get(0x30, 2);
    if (!b.ok() || shentsize < 40 || shnum > bytes::max_sections) return;
    std::uint64_t entries = 0;
    for (std::uint64_t i = 0; i < shnum && b.ok(); ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        if (b.get(h + 4, 4) != type) continue;
        const std::uint64_t offset = b.get(h + 0x10, 4), size = b.get(h + 0x14, 4),
                            link = b.get(h + 0x18, 4);
        if (!b.ok() || link >= shnum || !b.fits(offset, size)) return;
        const std::uint64_t strings = b.get(shoff + link * shentsize + 0x10, 4);
        for (std::uint64_t e = offset + 16; e + 16 <= offset + size && b.ok(); e += 16) {
            if (++entries > bytes::max_symbols) return;
            const unsigned info = unsigned(b.get(e + 12, 1)), shndx = unsigned(b.get(e + 14, 2));
            if ((info & 15) != stt_func || shndx == 0) continue;
            std::string name = b.name(strings + b.get(e, 4), "a symbol's name");
            if (name.empty()) continue;
            out.push_back({std::move(name), b.get(e + 4, 4) & ~std::uint64_t(1), b.get(e + 8, 4)});
        }
    }
}

} // namespace

std::vector<function_symbol> function_symbols(bytes::reader& b) {
    std::vector<function_symbol> out;
    if (!elf32(b)) return out;
    read_table(b, sht_symtab, out);
    if (out.empty()) read_table(b, sht_dynsym, out);
    std::sort(out.begin(), out.end(), [](const function_symbol& x, const function_symbol& y) {
        return x.address != y.address ? x.address < y.address : x.name < y.name;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const function_symbol& x, const function_symbol& y) {
                              return x.address == y.address;
                          }),
              out.end());
    return out;
}

std::string without_clone_suffix(const std::string& name) {
    const auto dot = name.find('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string readable_name(const std::string& symbol) {
    int status = 0;
    char* text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text) return without_clone_suffix(symbol);
    std::string name = text;
    std::free(text);
    for (std::size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;)
        name.erase(at, 23);
    if (const auto paren = name.find('('); paren != std::string::npos && paren > 0)
        name.resize(paren);
    return name;
}

std::string function_at(const std::vector<function_symbol>& functions, std::uint64_t address) {
    auto after = std::upper_bound(
        functions.begin(), functions.end(), address,
        [](std::uint64_t a, const function_symbol& f) { return a < f.address; });
    if (after == functions.begin()) return {};
    const function_symbol& f = *std::prev(after);
    // A symbol without a size holds what lies up to the next one.
    const bool inside = f.size ? address - f.address < f.size
                               : after == functions.end() || address < after->address;
    if (!inside) return {};
    char offset[24];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(address - f.address));
    return f.name + offset;
}

std::vector<call_site> calls(bytes::reader& b) {
    std::vector<call_site> out;
    if (!elf32(b)) return out;
    const std::uint64_t shoff = b.get(0x20, 4), shentsize = b.get(0x2E, 2), shnum = b.get(0x30, 2);
    if (!b.ok() || shentsize < 40 || shnum > bytes::max_sections) return out;
    constexpr std::uint64_t shf_execinstr = 4, sht_nobits = 8;
    std::uint64_t code_bytes = 0;
    for (std::uint64_t i = 0; i < shnum && b.ok(); ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        if (!(b.get(h + 8, 4) & shf_execinstr) || b.get(h + 4, 4) == sht_nobits) continue;
        const std::uint64_t addr = b.get(h + 0xC, 4), offset = b.get(h + 0x10, 4),
                            size = b.get(h + 0x14, 4);
        // Sections that overlap (no linker makes them) would read bytes twice.
        code_bytes += size;
        if (!b.ok() || !b.fits(offset, size) || code_bytes > b.size() || code_bytes > bytes::max_code)
            return out;
        for (std::uint64_t k = 0; k + 4 <= size; k += 4) {
            const std::uint32_t w = std::uint32_t(b.get(offset + k, 4));
            const bool bl = (w >> 28) != 0xF && (w & 0x0F000000) == 0x0B000000;
            const bool blx = (w & 0xFE000000) == 0xFA000000;
            if (!bl && !blx) continue;
            // A signed 24-bit word offset from the instruction's address + 8;
            // BLX adds its H bit as a half word.
            const std::int64_t words = std::int64_t(std::int32_t(w << 8) >> 8);
            const std::uint64_t target = std::uint64_t(std::int64_t(addr + k + 8) + words * 4) +
                                         (blx ? ((w >> 24) & 1) * 2 : 0);
            out.push_back({addr + k, target & 0xFFFFFFFF});
        }
    }
    return out;
}

namespace {

std::string function_only(const std::vector<function_symbol>& functions, std::uint64_t address) {
    const std::string at = function_at(functions, address);
    return at.empty() ? "" : without_clone_suffix(at.substr(0, at.rfind('+')));
}

// The first three callers, then how many in all.
std::string joined(const std::set<std::string>& names) {
    std::string s;
    std::size_t i = 0;
    for (const std::string& n : names) {
        if (i == 3) return s + ", ... (" + std::to_string(names.size()) + " in all)";
        s += (i++ ? ", " : "") + n;
    }
    return s;
}

} // namespace

float_use floats_of(bytes::reader& file, const report& r,
                    const std::vector<function_symbol>& functions) {
    float_use u;
    std::map<std::uint64_t, std::string> helpers;
    for (const function_symbol& f : functions)
        if (is_float_helper(f.name)) helpers[f.address] = f.name;
    if (helpers.empty()) return u;
    std::map<std::string, std::set<std::string>> callers;
    for (const call_site& c : calls(file)) {
        const auto h = helpers.find(c.target);
        if (h == helpers.end()) continue;
        const std::string caller = function_only(functions, c.at);
        if (!caller.empty() && !is_float_helper(caller)) callers[h->second].insert(caller);
    }
    for (const auto& [address, name] : helpers) {
        const auto c = callers.find(name);
        if (c == callers.end()) continue; // linked in, called by none of the plug-in's own
        u.linked.push_back(name + " (called by " + joined(c->second) + ")");
    }
    for (const instruction_use& i : r.lacking)
        for (const std::uint64_t at : i.at) {
            const std::string f = function_only(functions, at);
            if (is_float_helper(f)) u.lacking[f].insert(i.name);
        }
    return u;
}

code_extent code_of(bytes::reader& b) {
    code_extent c;
    if (!elf32(b)) return c;
    const std::uint64_t phoff = b.get(0x1C, 4), phentsize = b.get(0x2A, 2), phnum = b.get(0x2C, 2);
    if (!b.ok() || phentsize < 32 || phnum > bytes::max_sections) return c;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t h = phoff + i * phentsize;
        if (b.get(h, 4) != pt_load || !(b.get(h + 0x18, 4) & pf_x)) continue;
        const std::uint64_t vaddr = b.get(h + 8, 4), memsz = b.get(h + 0x14, 4);
        if (!b.ok()) break;
        if (c.first == c.end) {
            c = {vaddr, vaddr + memsz};
        } else {
            c.first = std::min(c.first, vaddr);
            c.end = std::max(c.end, vaddr + memsz);
        }
    }
    return c;
}

std::vector<function_symbol> function_symbols(std::string_view file) {
    bytes::reader b(bytes::in_memory, file);
    return function_symbols(b);
}
std::vector<call_site> calls(std::string_view file) {
    bytes::reader b(bytes::in_memory, file);
    return calls(b);
}
float_use floats_of(std::string_view file, const report& r,
                    const std::vector<function_symbol>& functions) {
    bytes::reader b(bytes::in_memory, file);
    return floats_of(b, r, functions);
}
code_extent code_of(std::string_view file) {
    bytes::reader b(bytes::in_memory, file);
    return code_of(b);
}

} // namespace validate::arm_device
