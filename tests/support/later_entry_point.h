// The host interface's entry-point table with one row more, plg_added_later,
// which no plug-in exports: how the loader and the exports check treat an
// entry point a later minor version adds (optional, since_minor > 0) or one
// a plug-in must have (0), while the interface itself has none of the first.
#pragma once

#include <algorithm>
#include <array>

#include "host/plugin_library.h"

inline std::array<host::entry_point_slot, host::entry_point_count + 1>
table_with_later_row(int since_minor) {
    std::array<host::entry_point_slot, host::entry_point_count + 1> table{};
    std::copy(host::entry_point_table.begin(), host::entry_point_table.end(), table.begin());
    table.back() = {host::entry_point(host::entry_point_count), "plg_added_later", since_minor,
                    [](host::plugin_entry_points&, void*) {}};
    return table;
}
