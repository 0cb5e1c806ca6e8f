// What the checks share: small helpers over the harness, and each check's entry,
// defined in the file of its group (checks_loading.cpp, checks_calls.cpp,
// checks_behaviour.cpp, checks_endurance.cpp, checks_load_time.cpp) and listed
// in checks.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plg.h"
#include "host/plugin_library.h"
#include "validator/check.h"
#include "validator/harness.h"
#include "validator/surface.h"
#include "validator/verdict.h"

namespace validate {

inline constexpr std::size_t full = PLG_CANVAS_BYTES;

inline std::string str(long long v) {
    return std::to_string(v);
}

struct point {
    std::int32_t x, y;
};
inline std::string point_text(point p) {
    return "(" + str(p.x) + ", " + str(p.y) + ")";
}

// A result the interface does not define, and the rule it breaks:
// "plg_submenu_up(101, 92) returned 1; a tap returns 0 or 2".
inline const char* const valid_rule = "plg_valid returns 3";
inline const char* const init_rule = "plg_init returns 1";
inline const char* const tap_rule = "a tap returns 0 or 2";
inline std::string wrong_result(const std::string& call, long long got, const std::string& when,
                                const char* rule) {
    return call + " returned " + str(got) + when + "; " + rule;
}

// A canvas byte by its offset and, inside the canvas, its pixel and channel:
// "byte 591843 (pixel x 81, y 228, green)".
std::string canvas_byte_text(long at);
// A changed byte at or past canvas_bytes, by its distance from the length as
// well: "wrote canvas_bytes + 4: byte 5 (pixel x 1, y 1049, red)".
std::string past_length_text(long at, long length);

// What the harness's store holds, read again only after a write: a read costs,
// and much under Wine, and only a write can change it.
struct store_watch {
    harness& h;
    std::optional<std::string> bytes;
    int read_at = -1;
    std::optional<std::string> now() {
        if (read_at != h.writes) {
            bytes = h.settings_bytes();
            read_at = h.writes;
        }
        return bytes;
    }
};

// Empty when s is as the harness left it, else the failure, said with when:
//     if (auto r = intact_or_fail(s, "by a paint")) return *r;
std::optional<result> intact_or_fail(const surface& s, const std::string& when);

// A point where a tap returns 2, found by tapping a grid over the canvas in
// sub-menu coordinates. The plug-in is left in the state two hits lead to.
std::optional<point> find_hit(harness& h);

// The built-in sample canvas, with the artwork where a button reads it.
const std::vector<std::uint8_t>& sample_pixels();
// canvas_size bytes of seeded noise.
std::vector<std::uint8_t> random_pixels(std::uint64_t seed);

// The first offset at which a and b differ from `from` on, or -1.
long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      std::size_t from = 0);

result check_exports(const check_args& a);
// What a plug-in exporting names lacks of table.
host::entry_point_lookup exported_entry_points(std::span<const host::entry_point_slot> table,
                                               const std::vector<std::string>& names);
// exports' verdict on what a plug-in lacks of table (the host interface's,
// unless a test's): FAIL naming each required entry point missing, the
// message ending in missing_note; PASS otherwise, "LEAD the six entry points
// FOUND", with the optional ones absent named after it.
result exports_verdict(std::span<const host::entry_point_slot> table,
                       const host::entry_point_lookup& lacks, const std::string& lead,
                       const std::string& found, const std::string& missing_note);
result check_symbols(const check_args& a);
result check_registration(const check_args& a);
result check_results(const check_args& a);
result check_call_order(const check_args& a);
result check_context_fields(const check_args& a);
result check_bounds(const check_args& a);
result check_determinism(const check_args& a);
result check_taps(const check_args& a);
result check_persistence(const check_args& a);
result check_hostile_stores(const check_args& a);
result check_cycles(const check_args& a);
result check_random_sequences(const check_args& a);
result check_timing(const check_args& a);
result check_load_time(const check_args& a);
result check_device(const check_args& a);
result check_cost(const check_args& a);

} // namespace validate
