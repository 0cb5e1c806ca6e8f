#include "host/binary_format.h"

#include <cstdint>
#include <string>
#include <cstdio>

#include "bytes/reader.h"

namespace host {

namespace {

std::string unknown_machine(std::uint32_t m) {
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%04x", unsigned(m));
    return text;
}

std::string elf_machine(std::uint32_t m) {
    switch (m) {
    case 2:
        return "SPARC";
    case 3:
        return "x86";
    case 8:
        return "MIPS";
    case 20:
        return "PowerPC";
    case 21:
        return "PowerPC64";
    case 22:
        return "S/390";
    case 40:
        return "ARM";
    case 42:
        return "SuperH";
    case 43:
        return "SPARC V9";
    case 62:
        return "x86-64";
    case 183:
        return "AArch64";
    case 243:
        return "RISC-V";
    default:
        return unknown_machine(m);
    }
}

std::string pe_machine(std::uint32_t m) {
    switch (m) {
    case 0x14c:
        return "x86";
    case 0x8664:
        return "x86-64";
    case 0x1c0:
        return "ARM";
    case 0x1c2:
        return "ARM Thumb";
    case 0x1c4:
        return "ARM Thumb-2";
    case 0xaa64:
        return "AArch64";
    case 0x166:
        return "MIPS R4000";
    case 0x169:
        return "MIPS WCE v2";
    case 0x1a2:
        return "SH3";
    case 0x1a6:
        return "SH4";
    default:
        return unknown_machine(m);
    }
}

// The DOS header, with the PE header's offset at 0x3C.
constexpr std::uint64_t dos_header_size = 64;
// "PE\0\0", the file header (20 bytes) and the optional header's magic.
constexpr std::uint64_t pe_header_size = 4 + 20 + 2;

// The fields of either header, each read at its offset: no more of the file
// than the two headers.
bool read_format(bytes::reader& r, binary_format& f, std::string& error) {
    f = {};
    if (bytes::starts_elf(r, 20)) {
        const std::uint64_t cls = r.get(4, 1), data = r.get(5, 1);
        if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) {
            error = "an ELF file of unknown class or byte order";
            return false;
        }
        r.big_endian = data == 2;
        f.format = "ELF";
        f.bits = cls == 1 ? 32 : 64;
        f.machine = elf_machine(std::uint32_t(r.get(18, 2)));
        f.shared_library = r.get(16, 2) == 3; // ET_DYN
        return true;
    }
    if (r.size() >= 2 && r.get(0, 2) == 0x5A4D) { // "MZ"
        if (r.size() < dos_header_size) {
            error = "a DOS header cut short";
            return false;
        }
        const std::uint64_t at = r.get(0x3C, 4);
        if (!r.fits(at, pe_header_size) || r.get(at, 4) != 0x00004550u) {
            error = "an MZ file without a PE header";
            return false;
        }
        const std::uint64_t magic = r.get(at + 24, 2);
        if (magic != 0x10b && magic != 0x20b) {
            error = "a PE file of unknown optional header";
            return false;
        }
        f.format = "PE";
        f.bits = magic == 0x10b ? 32 : 64;
        f.machine = pe_machine(std::uint32_t(r.get(at + 4, 2)));
        f.shared_library = (r.get(at + 4 + 18, 2) & 0x2000) != 0; // IMAGE_FILE_DLL
        return true;
    }
    error = "neither an ELF nor a PE file";
    return false;
}

} // namespace

bool read_binary_format(std::string_view b, binary_format& f, std::string& error) {
    bytes::reader r(bytes::in_memory, b);
    return read_format(r, f, error);
}

bool read_binary_format_of(const std::string& path, binary_format& f, std::string& error) {
    bytes::reader r(path);
    if (!r.ok()) {
        f = {};
        error = "cannot open it";
        return false;
    }
    if (read_format(r, f, error) && r.ok()) return true;
    if (!r.ok() && error.empty()) error = r.error();
    return false;
}

binary_format this_build_loads() {
    binary_format f;
#if defined(_WIN32)
    f.format = "PE";
#else
    f.format = "ELF";
#endif
    f.bits = int(sizeof(void*) * 8);
#if defined(__x86_64__) || defined(_M_X64)
    f.machine = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
    f.machine = "x86";
#elif defined(__aarch64__)
    f.machine = "AArch64";
#elif defined(__arm__)
    f.machine = "ARM";
#else
    // No name from the ELF or PE tables equals this, so on such a machine foreign_plugin finds
    // every file foreign.
    f.machine = "machine of its own";
#endif
    f.shared_library = true;
    return f;
}

namespace {

std::string kind_text(const binary_format& f) {
    return f.format + " " + std::to_string(f.bits) + "-bit " + f.machine;
}

// The build of plghost that loads a plug-in of format f.
std::string runner_of(const binary_format& f) {
    // A prefix test, so "ARM Thumb" and "ARM Thumb-2" count as ARM while "AArch64" does not.
    const bool arm = f.machine.rfind("ARM", 0) == 0;
    if (f.format == "PE") {
        if (arm) return "none: a Windows CE ARM DLL loads on the device alone (build it for armel to run it here)";
        if (f.machine == "x86-64") return "plghost.exe of a win64 build runs it (under Wine on Linux)";
        if (f.machine == "x86") return "plghost.exe of a win32 build runs it (under Wine on Linux)";
    } else if (f.format == "ELF") {
        if (arm && f.bits == 32) return "the armel build's plghost runs it (under qemu-arm elsewhere)";
        if (f.machine == "x86-64") return "a 64-bit x86-64 Linux plghost runs it";
        if (f.machine == "x86") return "a 32-bit x86 Linux plghost (the m32 build) runs it";
    }
    return "no build of plghost runs it";
}

} // namespace

std::string foreign_plugin(const binary_format& f) {
    const binary_format here = this_build_loads();
    if (f.format == here.format && f.bits == here.bits && f.machine == here.machine) return "";
    return (f.format == "ELF" ? "an " : "a ") + kind_text(f) + " plug-in, and this plghost loads " +
           kind_text(here) + " ones: " + runner_of(f);
}

} // namespace host
