// The host interface's entry-point table with one row more, plg_added_later,
// which no plug-in exports: how the loader and the exports check treat an
// entry point a later minor version adds (optional, since_minor > 0) or one
// a plug-in must have (0), while the interface itself has none of the first.
#pragma once

#include <algorithm>
#include <array>

#include "host/plugin_library.h"

inline std::array<entry_point_slot, entry_point_count + 1> table_with_later_row(int since_minor) {
    std::array<entry_point_slot, entry_point_count + 1> table{};
    std::copy(entry_point_table.begin(), entry_point_table.end(), table.begin());
    table.back() = {entry_point(entry_point_count), "plg_added_later", since_minor,
                    [](plugin_entry_points&, void*) {}};
    return table;
}
