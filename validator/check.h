// The check registry: each check's name, what it asserts, and its entry,
// with what the runner decides for it and passes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "validator/report_channel.h"
#include "validator/verdict.h"

namespace validate {

// How much memory the process holds, as the cycles check measures it.
struct memory_gauge {
    const char* what; // "memory held"
    std::size_t (*now)();
};
// The gauge of this build: the memory the process holds (os::held_bytes),
// or under AddressSanitizer the heap in use, as there the mappings grow with
// the sanitizer's own records whatever the plug-in does.
memory_gauge build_memory_gauge();

// Whether a plug-in has been loaded in the process a check runs in: once one
// has, what fails in a harness may be its doing. The checks that share a
// process share one.
struct load_history {
    bool plugin_loaded = false;
    // The entry points that broke the calling convention, as a harness saw
    // them ("plg_init is __stdcall (it pops 4 bytes); "): the check fails
    // with it, whatever it found else.
    std::string convention_broken;
};

struct check_args {
    std::string plugin;
    std::uint64_t seed = 0;
    std::string device; // the core asked for: "armv4", or "" for any ARMv5TE
    // Off for a check run in the validator's own process.
    notes note{true};
    memory_gauge memory = build_memory_gauge();
    // A check's child has one of its own; the checks run in the validator's
    // own process share that process's.
    std::shared_ptr<load_history> history = std::make_shared<load_history>();
};

struct check {
    const char* name;
    std::string summary;
    bool randomised;
    result (*run)(const check_args&);
    // It reads the plug-in's file and runs none of it: it runs on any file
    // plghost can read, one this build cannot load included, under the
    // child's memory limit.
    bool reads_file_only = false;
    // The plug-in cannot be loaded when it fails: the checks that load it are
    // not run then.
    bool gates_loading = false;
    // It runs under the device watch's cycle model (an ARM plghost under
    // qemu), not its alignment watch alone.
    bool models_cycles = false;
};
const std::vector<check>& checks();

} // namespace validate
