// The device: whether an ARM plug-in runs on the handheld's core, read from
// its file alone (nothing of it runs). An ARMv5TE core (an ARM926, an XScale)
// runs what an armel build holds, so there a finding is a warning; the
// StrongARM (--device armv4) cannot, so there it fails.
#include "validator/arm_device.h"
#include "validator/checks.h"

#include <new>

namespace validate {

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
    if (!r.fit_for_armv4()) {
        const std::string found = r.problems();
        if (armv4) return fail("the StrongARM (ARMv4) cannot run it: " + found);
        return warn(found + " (an ARMv5TE core runs it; --device armv4 fails it)");
    }
    std::string helpers;
    for (const std::string& h : r.other_helpers) helpers += (helpers.empty() ? "" : ", ") + h;
    return pass("ARMv4 code throughout: none of the instructions the StrongARM lacks, no Thumb, "
                "no floating-point helper, no text relocations" +
                (helpers.empty() ? std::string() : "; imports " + helpers));
}

} // namespace validate
