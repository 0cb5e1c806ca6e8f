// The device: whether an ARM plug-in runs on the handheld's core, read from
// its file alone (nothing of it runs). An ARMv5TE core (an ARM926, an XScale)
// runs what an armel build holds, so there a finding is a warning; the
// StrongARM (--device armv4) cannot, so there it fails. Findings name the
// functions (the symbol table), not bare addresses.
#include <algorithm>
#include <map>
#include <set>

#include "validator/arm_device.h"
#include "validator/arm_symbols.h"
#include "validator/checks.h"
#include "validator/whole_file.h"

namespace validate {

namespace {

std::string joined(const std::vector<std::string>& names, std::size_t most = 6) {
    std::string s;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) s += (i ? ", " : "") + names[i];
    if (names.size() > most) s += ", ... (" + str((long long)names.size()) + " in all)";
    return s;
}

std::string function_only(const std::vector<arm_device::function_symbol>& functions,
                          std::uint64_t address) {
    const std::string at = arm_device::function_at(functions, address);
    return at.empty() ? "" : arm_device::without_clone_suffix(at.substr(0, at.rfind('+')));
}

// What floating point the plug-in does on a core without an FPU: the
// helpers linked into it, each with the functions of its own that call it,
// and which of the instructions ARMv4 lacks lie in them.
struct float_use {
    std::vector<std::string> linked;         // "__aeabi_fmul (called by plg_update_submenu)"
    std::map<std::string, std::set<std::string>> lacking; // helper -> instructions
};

float_use floats_of(const std::string& file, const arm_device::report& r,
                    const std::vector<arm_device::function_symbol>& functions) {
    float_use u;
    std::map<std::uint64_t, std::string> helpers;
    for (const arm_device::function_symbol& f : functions)
        if (arm_device::is_float_helper(f.name)) helpers[f.address] = f.name;
    if (helpers.empty()) return u;
    std::map<std::string, std::set<std::string>> callers;
    for (const arm_device::call_site& c : arm_device::calls(file)) {
        const auto h = helpers.find(c.target);
        if (h == helpers.end()) continue;
        const std::string caller = function_only(functions, c.at);
        if (!caller.empty() && !arm_device::is_float_helper(caller)) callers[h->second].insert(caller);
    }
    for (const auto& [address, name] : helpers) {
        const auto c = callers.find(name);
        if (c == callers.end()) continue; // linked in, called by none of the plug-in's own
        u.linked.push_back(name + " (called by " +
                           joined(std::vector<std::string>(c->second.begin(), c->second.end()), 3) +
                           ")");
    }
    for (const arm_device::instruction_use& i : r.lacking)
        for (const std::uint64_t at : i.at) {
            const std::string f = function_only(functions, at);
            if (arm_device::is_float_helper(f)) u.lacking[f].insert(i.name);
        }
    return u;
}

// "bx x13 (first in plg_update_submenu), clz x1 (first in __aeabi_fmul)"
std::string lacking_text(const arm_device::report& r,
                         const std::vector<arm_device::function_symbol>& functions) {
    std::vector<std::string> parts;
    for (const arm_device::instruction_use& i : r.lacking) {
        const std::string at = arm_device::function_at(functions, i.first);
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(i.first));
        parts.push_back(i.name + " x" + str((long long)i.count) + " (first in " +
                        (at.empty() ? std::string(address) : at) + ")");
    }
    return "ARMv4 lacks " + joined(parts, 8);
}

} // namespace

result check_device(const check_args& a) {
    const std::optional<std::string> file = read_whole_file(a.plugin);
    if (!file) return warn("cannot read " + a.plugin);
    arm_device::report r;
    std::string error;
    if (!arm_device::read_report(*file, r, error)) {
        if (error == "not an ELF file") return skip("not an ARM plug-in (no ELF file)");
        return warn("cannot read the ARM code: " + error);
    }
    if (!r.arm) return skip("not an ARM plug-in");
    const bool armv4 = a.device == "armv4";
    const std::vector<arm_device::function_symbol> functions = arm_device::function_symbols(*file);
    const float_use floats = floats_of(*file, r, functions);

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
