// The functions of a 32-bit ELF file by their symbols (.symtab, else
// .dynsym), for naming the code at an address: the device watch's findings
// and the cost check's top functions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/reader.h"
#include "validator/arm_device.h"

namespace validate::arm_device {

struct function_symbol {
    std::string name;
    std::uint64_t address = 0, size = 0; // address as linked (Thumb bit cleared)
};

// The file's function symbols sorted by address, each name once per
// address; empty for a file that is not 32-bit ELF or whose tables cannot be
// read. Reads no byte outside file.
std::vector<function_symbol> function_symbols(bytes::reader& file);

// The name without the suffix of the compiler's copies of a function
// (scale.constprop.0, f.part.1, g.cold: scale, f, g).
std::string without_clone_suffix(const std::string& name);

// The symbol's name as a person reads it: demangled, without its
// parameters, the anonymous namespace or a compiler's clone suffix.
std::string readable_name(const std::string& symbol);

// "name+0x34" for the function that holds address (as linked), or "" when none does.
std::string function_at(const std::vector<function_symbol>& functions, std::uint64_t address);

// Every BL and BLX (immediate) in the file's executable sections (ARM
// state), as linked: where it is and where it goes. Each section's bytes
// are read once; a damaged file gives fewer.
struct call_site {
    std::uint64_t at = 0, target = 0;
};
std::vector<call_site> calls(bytes::reader& file);

// What floating point the plug-in does on a core without an FPU: the
// helpers linked into it (functions of the symbol table named as one),
// each with the functions of its own that call it, and which of the
// instructions ARMv4 lacks (r's) lie in them.
struct float_use {
    std::vector<std::string> linked; // "__aeabi_fmul (called by plg_update_submenu)"
    std::map<std::string, std::set<std::string>> lacking; // helper -> instructions
};
float_use floats_of(bytes::reader& file, const report& r,
                    const std::vector<function_symbol>& functions);

// The executable PT_LOAD segments' extent as linked, [first, end): where the
// file's code lies once loaded (first = end = 0 when it has none).
struct code_extent {
    std::uint64_t first = 0, end = 0;
};
code_extent code_of(bytes::reader& file);

// The same over a file's bytes in memory.
std::vector<function_symbol> function_symbols(std::string_view file);
std::vector<call_site> calls(std::string_view file);
float_use floats_of(std::string_view file, const report& r,
                    const std::vector<function_symbol>& functions);
code_extent code_of(std::string_view file);

} // namespace validate::arm_device
