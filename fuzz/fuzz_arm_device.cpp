// libFuzzer target for the reader of what an ARM plug-in asks of its core
// (plghost info, validate's device check), and of its functions by their
// symbols: the input is a whole plug-in file. The reader must give an answer or a reason, findings only for ARM
// code, and read nothing past the input (the sanitizers see to that: the
// bytes are copied into an allocation of exactly their size).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "validator/arm_device.h"
#include "validator/arm_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    arm_device::report r;
    std::string error;
    const bool read = arm_device::read_report(file, r, error);
    if (read != error.empty()) std::abort();
    if (read && !r.arm && !(r.lacking.empty() && r.thumb.empty())) std::abort();
    if (read && r.fit_for_armv4() != r.problems().empty()) std::abort();
    // The symbol tables, calls and code extent: bounded alike.
    const std::vector<arm_device::function_symbol> functions = arm_device::function_symbols(file);
    if (!std::is_sorted(functions.begin(), functions.end(),
                        [](const auto& a, const auto& b) { return a.address < b.address; }))
        std::abort();
    arm_device::floats_of(file, r, functions);
    const arm_device::code_extent c = arm_device::code_of(file);
    if (c.first > c.end) std::abort();
    return 0;
}
