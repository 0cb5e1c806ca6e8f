// What kind of file a plug-in is, from its first bytes alone: ELF or PE,
// 32- or 64-bit, the machine, and whether it is a shared library.
#pragma once

#include <string>
#include <string_view>

namespace host {

struct binary_format {
    std::string format;          // "ELF" or "PE"
    int bits = 0;                // 32 or 64
    std::string machine;         // "x86-64", "ARM", ... or "machine 0x1234"
    bool shared_library = false; // ELF ET_DYN, or a PE image marked as a DLL
};

// False with why when the bytes are no ELF or PE header. Reads no byte past
// the end of header.
bool read_binary_format(std::string_view header, binary_format& f, std::string& error);
// The same for a file: its first bytes, and for PE the header its DOS stub points at.
bool read_binary_format_of(const std::string& path, binary_format& f, std::string& error);

// The kind of plug-in this build of plghost loads.
binary_format this_build_loads();
// Empty when this build can load a plug-in of format f; otherwise one line
// (without a path) of what f is and which build of plghost runs it.
std::string foreign_plugin(const binary_format& f);

} // namespace host
