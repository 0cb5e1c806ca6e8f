// What an ARM plug-in asks of the core it runs on, read from its file without
// loading it: the instructions of its executable sections that an ARMv4 core
// (the StrongARM) lacks, Thumb code, the run-time helpers it imports, and
// whether its text needs relocating at load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/reader.h"

namespace validate::arm_device {

// The ARMv5-and-later instruction (ARM state) that word encodes, one an ARMv4
// core lacks, or null: bx, blx (register and immediate), clz, ldrd, strd, pld,
// the DSP multiplies and saturating adds, the exclusives.
const char* armv4_lacks(std::uint32_t word);

struct instruction_use {
    std::string name;
    std::uint64_t count = 0;
    std::uint64_t first = 0; // the address of the first
    std::vector<std::uint64_t> at; // every address, the first most_addresses
};
inline constexpr std::size_t most_addresses = 4096;

// Whether a run-time helper's name is one of the floating-point ones
// (__aeabi_fmul, __adddf3, the conversions to and from them).
bool is_float_helper(std::string_view name);

struct report {
    bool arm = false;                     // a 32-bit little- or big-endian ELF file for EM_ARM
    std::vector<instruction_use> lacking; // in the order first met
    std::vector<std::string> thumb;       // Thumb functions and code ranges, the first 64
    std::uint64_t thumb_count = 0;        // all of them
    std::vector<std::string> float_helpers, other_helpers; // imported
    bool text_relocations = false;
    // What keeps the file from running on an ARMv4 core.
    bool fit_for_armv4() const {
        return lacking.empty() && thumb.empty() && float_helpers.empty() && !text_relocations;
    }
    // One line of what fit_for_armv4 found, "" when it found nothing.
    std::string problems() const;
};

// False with why when file is an ELF file whose headers cannot be read or
// that breaks one of the reader's bounds (bytes/reader.h; the message names
// it); true otherwise, with r.arm false for any file that is not 32-bit ARM
// ELF. Reads no byte outside file.
bool read_report(bytes::reader& file, report& r, std::string& error);
// The same for a whole file's bytes in memory.
bool read_report(std::string_view file, report& r, std::string& error);

} // namespace validate::arm_device
