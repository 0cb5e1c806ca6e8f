// What run_child does alike on POSIX and on Windows: a child's environment,
// and how much of its output is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "validator/child_output.h"

namespace validate {

// entries ("NAME=value") with each of extra in place of any entry of the same
// name, appended in extra's order; an extra that is no NAME=value is left
// out. fold maps a name's characters to the form they compare in (on Windows
// upper case, as its names compare without case).
template <class Char, class Fold>
void merge_environment(std::vector<std::basic_string<Char>>& entries,
                       const std::vector<std::basic_string<Char>>& extra, Fold fold) {
    using text = std::basic_string<Char>;
    const auto folded = [&](const text& s, std::size_t n) {
        text out = s.substr(0, n);
        for (Char& c : out) c = fold(c);
        return out;
    };
    for (const text& entry : extra) {
        const auto equals = entry.find(Char('='));
        if (equals == text::npos || equals == 0) continue;
        const text name = folded(entry, equals + 1);
        std::erase_if(entries, [&](const text& s) { return folded(s, name.size()) == name; });
        entries.push_back(entry);
    }
}

// A sink for the child's stdout or stderr: its first and last 256 KiB.
child_output output_sink();
// A sink for its report channel: its notes' first 64 KiB, and its last MiB,
// where the verdict is.
child_output report_sink();

} // namespace validate
