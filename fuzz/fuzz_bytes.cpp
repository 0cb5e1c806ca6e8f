// libFuzzer target for the bounded readers of a plug-in's file (bytes/ and
// what reads through it: the format, the ELF and PE exports, the PE imports,
// the ARM code and symbols): the input is a whole plug-in file. Each reader must give an
// answer or a reason, and read nothing past the input (the sanitizers see to
// that: the bytes are copied into an allocation of exactly their size). The
// corpus seeds are tests/bytes/crafted.py's hostile files, made small
// (make fuzz writes them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes/pe_imports.h"
#include "bytes/reader.h"
#include "host/binary_format.h"
#include "validator/arm_device.h"
#include "validator/arm_symbols.h"
#include "validator/exports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    {
        validate::arm_device::report r;
        std::string error;
        bytes::reader b(bytes::in_memory, file);
        const bool read = validate::arm_device::read_report(b, r, error);
        if (read != error.empty()) std::abort();
        if (read && !r.arm && !(r.lacking.empty() && r.thumb.empty())) std::abort();
        if (read && r.fit_for_armv4() != r.problems().empty()) std::abort();
        if (r.thumb.size() > r.thumb_count) std::abort();
        // The symbol tables, calls and code extent: bounded alike.
        bytes::reader s(bytes::in_memory, file);
        const std::vector<validate::arm_device::function_symbol> functions =
            validate::arm_device::function_symbols(s);
        if (!std::is_sorted(functions.begin(), functions.end(),
                            [](const auto& a, const auto& b) { return a.address < b.address; }))
            std::abort();
        validate::arm_device::floats_of(s, r, functions);
        const validate::arm_device::code_extent c = validate::arm_device::code_of(s);
        if (c.first > c.end) std::abort();
    }
    {
        bytes::reader b(bytes::in_memory, file);
        std::vector<std::string> names;
        std::string error;
        const bool read = validate::read_exported_symbols(b, names, error);
        if (!read && error.empty()) std::abort();
        std::uint64_t total = 0;
        for (const std::string& n : names) {
            if (n.size() >= bytes::max_name) std::abort();
            total += n.size();
        }
        if (total > bytes::max_name_total || names.size() > 2 * bytes::max_symbols) std::abort();
    }
    {
        bytes::reader b(bytes::in_memory, file);
        for (const std::string& n : pe_imported_dlls(b))
            if (n.empty() || n.size() >= bytes::max_name) std::abort();
    }
    host::binary_format f;
    std::string error;
    if (!host::read_binary_format(file, f, error) && error.empty()) std::abort();
    return 0;
}
