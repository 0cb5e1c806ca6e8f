// Settings stores made hard to use, for hostile-stores: settings_keyfile.cpp
// or settings_registry.cpp, chosen by the build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "validator/harness.h"

namespace validate {

// The store must not lose what it could not use: with keep set, a load,
// paints, plg_valid and plg_init and a tap that misses leave it as it was,
// and after taps that hit only a value of the store's own type may have
// replaced the plug-in's entry (where the platform's store can write at all).
struct hostile_store {
    std::string name;
    bool keep;
    // Sets the store up in h and installs it; a reason when it cannot be done
    // here (the case is then skipped, and said so).
    std::function<std::string(harness& h)> install;
    // Empty when what it set up is intact, else what changed; after_hits:
    // the plug-in has been tapped where it stores its switch.
    std::function<std::string(harness& h, bool after_hits)> changed;
};
// section and entry: where the plug-in keeps its switch, as seen.
std::vector<hostile_store> hostile_stores(std::uint64_t seed, const std::u16string& section,
                                          const std::u16string& entry);
// The cases in the pass message: "a missing, empty, ... settings file".
extern const char hostile_stores_summary[];

} // namespace validate
