// The device: whether an ARM plug-in runs on the handheld's core, read from
// its file alone (nothing of it runs). An ARMv5TE core (an ARM926, an XScale)
// runs what an armel build holds, so there a finding is a warning; the
// StrongARM (--device armv4) cannot, so there it fails. Findings name the
// functions (the symbol table), not bare addresses.
#include "validator/arm_device.h"
#include "validator/arm_symbols.h"
#include "validator/checks.h"

#include <new>

namespace validate {

namespace {

std::string joined(const std::vector<std::string>& names, std::size_t most = 6) {
    std::string s;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) s += (i ? ", " : "") + names[i];
    if (names.size() > most) s += ", ... (" + str((long long)names.size()) + " in all)";
    return s;
}

// "bx x13 (first in plg_update_submenu), clz x1 (first in __aeabi_fmul)"
std::string lacking_text(const arm_device::report& r,
                         const std::vector<arm_device::function_symbol>& functions) {
    std::vector<std::string> parts;
    for (const arm_device::instruction_use& i : r.lacking) {
        std::string at = arm_device::function_at(functions, i.first);
        if (const auto plus = at.rfind('+'); plus != std::string::npos)
            at = arm_device::readable_name(at.substr(0, plus)) + at.substr(plus);
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(i.first));
        parts.push_back(i.name + " x" + str((long long)i.count) + " (first in " +
                        (at.empty() ? std::string(address) : at) + ")");
    }
    return "ARMv4 lacks " + joined(parts, 8);
}

} // namespace

result check_device(const check_args& a) {
    bytes::reader file(a.plugin);
    if (!file.ok()) return warn(file.error());
    arm_device::report r;
    std::string error;
    bool read = false;
    try {
        read = arm_device::read_report(file, r, error);
    } catch (const std::bad_alloc&) {
        return warn("plghost ran out of memory reading the file's ARM code (plghost's own "
                    "failure, no verdict on the plug-in)");
    }
    if (!read) {
        if (error == "not an ELF file") return skip("not an ARM plug-in (no ELF file)");
        return warn("cannot read the ARM code: " + error);
    }
    if (!r.arm) return skip("not an ARM plug-in");
    const bool armv4 = a.device == "armv4";
    const std::vector<arm_device::function_symbol> functions = arm_device::function_symbols(file);
    const arm_device::float_use floats = arm_device::floats_of(file, r, functions);

    std::vector<std::string> found;
    if (!floats.linked.empty())
        found.push_back("floating point on a core without an FPU: helpers linked in: " +
                        joined(floats.linked, 4));
    if (!r.float_helpers.empty())
        found.push_back("floating-point helpers imported: " + joined(r.float_helpers));
    if (!floats.lacking.empty()) {
        std::vector<std::string> uses;
        for (const auto& [helper, instructions] : floats.lacking)
            uses.push_back(helper + " (" +
                           joined(std::vector<std::string>(instructions.begin(), instructions.end())) +
                           ")");
        found.push_back("helpers using what ARMv4 lacks: " + joined(uses, 4));
    }
    if (!r.lacking.empty()) found.push_back(lacking_text(r, functions));
    if (!r.thumb.empty()) found.push_back("Thumb code: " + joined(r.thumb, 5));
    if (r.text_relocations) found.push_back("text relocations");

    std::string text;
    for (const std::string& f : found) text += (text.empty() ? "" : "; ") + f;
    // The StrongARM runs float helpers of ARMv4 code, slowly: a warning even there.
    if (armv4 && !r.fit_for_armv4()) return fail("the StrongARM (ARMv4) cannot run it: " + text);
    if (!found.empty())
        return warn(text + (armv4 ? "" : " (an ARMv5TE core runs it; --device armv4 fails it)"));
    std::string helpers;
    for (const std::string& h : r.other_helpers) helpers += (helpers.empty() ? "" : ", ") + h;
    return pass("ARMv4 code throughout: none of the instructions the StrongARM lacks, no Thumb, "
                "no floating-point helper, no text relocations" +
                (helpers.empty() ? std::string() : "; imports " + helpers));
}

} // namespace validate
