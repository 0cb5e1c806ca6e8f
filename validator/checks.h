// What the checks share: the harness, small helpers, and each check's entry,
// defined in the file of its group (checks_loading.cpp, checks_calls.cpp,
// checks_behaviour.cpp, checks_endurance.cpp) and listed in checks.cpp.
#pragma once

#include <optional>
#include <string>

#include "validator/harness.h"

namespace validate {

inline constexpr std::size_t full = PLG_CANVAS_BYTES;

inline std::string str(long long v) {
    return std::to_string(v);
}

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

// Loads, or says why not, as a verdict.
#define LOAD_OR_FAIL(h)                                                                            \
    do {                                                                                           \
        std::string load_error_;                                                                   \
        if (!(h).load(load_error_)) return fail("cannot load: " + load_error_);                    \
    } while (0)

#define EXPECT_INTACT(s, when)                                                                     \
    do {                                                                                           \
        const std::string damage_ = (s).damage();                                                  \
        if (!damage_.empty()) return fail(damage_ + " " + (when));                                 \
    } while (0)

result check_exports(const check_args& a);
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
result check_device(const check_args& a);

} // namespace validate
