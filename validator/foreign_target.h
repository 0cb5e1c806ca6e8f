// For a plug-in this plghost cannot load: the plghost of the SDK target that
// loads it, as its package installs it beside this one
// (PREFIX/lib/plg/targets/TARGET/bin), and the emulator that runs it here:
// Wine for win64 and win32, qemu-arm on an ARM926 for armel.
#pragma once

#include <string>
#include <vector>

#include "host/binary_format.h"

namespace validate {

struct target_plghost {
    std::string package;             // "plg-sdk-win64", or "" when no target loads it
    std::string runs;                // "plg-sdk-win64's plghost.exe under Wine"
    std::vector<std::string> command; // the emulator's words, then the target's plghost
    std::vector<std::string> environment; // what it needs besides ("PLG_EMULATOR=...")
    std::string missing;             // one line of what to install, or ""
    // Wine runs it: a path is handed to it on Wine's drive Z: (the root of
    // the file system), and its report comes on its stdout. (A Windows
    // program cannot take the POSIX descriptor of a child's report channel:
    // the number it is handed names no handle there, which are multiples of
    // 4, so it reports on stdout, with the same token.)
    bool wine = false;

    // plugin as the target's plghost names it.
    std::string path(const std::string& plugin) const { return wine ? "Z:" + plugin : plugin; }
};

// The target that loads a plug-in of format f, and whether it is installed.
target_plghost target_for(const host::binary_format& f);

} // namespace validate

#include <cstdint>

#include "validator/runner.h"

namespace validate {

// The checks run by the target's plghost (t.command), each verdict read from
// its report; error says why none came, with the checks then without one.
struct target_run {
    std::vector<outcome> results;
    std::string error;
};
target_run run_in_target(const target_plghost& t, const std::vector<const check*>& selected,
                         const std::string& plugin, std::uint64_t seed, double timeout,
                         const std::string& device);

} // namespace validate
