// The device watch's two sides in plghost validate (the watch itself, a TCG
// plug-in for qemu-arm, is validator/qemu/device_watch.cpp): the parent
// loads it into the qemu that runs a check's child, and the child turns what
// it saw into findings with the plug-in's function names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace validate::device_watch {

// The parent: the environment entries that load the watch into the qemu-arm
// that runs the child (with the cycle model when modelled), or none, with
// why not: plghost runs under no qemu, or the watch is not installed.
std::vector<std::string> environment(bool modelled, std::string& why_not);

// The child: whether the watch runs over it, and with the model.
bool active();
bool modelled();
// Where the plug-in at path lies once loaded (called before each call of
// a loaded plug-in), and a canvas the plug-in was handed.
void note_loaded(const std::string& path);
void note_canvas(const void* pixels, std::size_t bytes);

// The misaligned accesses made by the plug-in's code so far, as one
// finding ("misaligned 32-bit store in plg_update_submenu+0x34 (at canvas
// byte 33)"), or "" when it made none.
std::string misaligned_finding();

// What the model counted in each region the child marked, in order: the
// region line's figures by name, and the cycles of each function of the
// plug-in that ran in it ("(outside the plug-in)" for the rest).
struct region {
    std::map<std::string, std::uint64_t> figures;
    std::vector<std::pair<std::string, std::uint64_t>> functions; // most cycles first
};
std::vector<region> regions();

} // namespace validate::device_watch
