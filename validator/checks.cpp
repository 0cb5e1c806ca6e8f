// The checks, in the order they run: a name, what it asserts, whether it is
// randomised, and its entry. Each runs in a child process of its own and
// returns its verdict; a crash or a hang is turned into one by the validator
// that started it.
#include "validator/checks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/sample_canvas.h"
#include "validator/platform_words.h"
#include "validator/rng.h"

namespace validate {

// The text for a failure message. Three bytes make a pixel, blue first, and rows are stored from
// the bottom of the picture up, which is why y is counted back from the last row.
std::string canvas_byte_text(long at) {
    std::string text = "byte " + str(at);
    // Outside the canvas there is no pixel to name, so the bare offset is the text. The test also
    // keeps a negative remainder from indexing before channels.
    if (at < 0 || at >= long(PLG_CANVAS_BYTES)) return text;
    static const char* const channels[] = {"blue", "green", "red"};
    // Byte 4 is pixel 1 with remainder 1: x 1 on the bottom row, y PLG_CANVAS_HEIGHT - 1, green.
    const long pixel = at / 3;
    return text + " (pixel x " + str(pixel % PLG_CANVAS_WIDTH) + ", y " +
           str(PLG_CANVAS_HEIGHT - 1 - pixel / PLG_CANVAS_WIDTH) + ", " + channels[at % 3] + ")";
}

std::string past_length_text(long at, long length) {
    return "wrote canvas_bytes + " + str(at - length) + ": " + canvas_byte_text(at);
}

// when is put straight after the damage text, so it has to read as the end of that sentence.
std::optional<result> intact_or_fail(const surface& s, const std::string& when) {
    const std::string damage = s.damage();
    if (damage.empty()) return std::nullopt;
    return fail(damage + " " + when);
}

std::optional<point> find_hit(harness& h) {
    h.note().step("plg_submenu_up over a grid, to find the button");
    // The sub-menu's rows first, where a button usually lies, then the
    // canvas above the sub-menu's origin.
    for (const auto& [top, bottom] : {std::pair{-8, PLG_CANVAS_HEIGHT + 8},
                                     std::pair{-PLG_SUBMENU_Y - 8, -8}})
        for (std::int32_t y = top; y < bottom; y += 2)
            for (std::int32_t x = -8; x < PLG_CANVAS_WIDTH + 8; x += 2)
                if (h.tap(x, y, false) == 2) {
                    // A point inside rather than on the edge when the
                    // diagonal neighbour hits too; a second hit either way,
                    // which leaves the plug-in in whatever state two hits
                    // lead to.
                    point p{x, y};
                    if (h.tap(x + 2, y + 2, false) == 2)
                        p = {x + 2, y + 2};
                    else
                        h.tap(x, y, false);
                    h.note().step("after finding the button at " + point_text(p));
                    return p;
                }
    h.note().step("after finding no button");
    return std::nullopt;
}

const std::vector<std::uint8_t>& sample_pixels() {
    static const std::vector<std::uint8_t> pixels = host::sample_canvas();
    return pixels;
}

// Each random word fills eight bytes, lowest first, so a seed gives the same canvas whatever the
// machine's byte order. The inner bound on i + k covers a size that is no multiple of eight.
std::vector<std::uint8_t> random_pixels(std::uint64_t seed) {
    std::vector<std::uint8_t> pixels(PLG_CANVAS_BYTES);
    rng r(seed);
    for (std::size_t i = 0; i < pixels.size(); i += 8) {
        const std::uint64_t v = r.next();
        for (std::size_t k = 0; k < 8 && i + k < pixels.size(); ++k)
            pixels[i + k] = std::uint8_t(v >> (8 * k));
    }
    return pixels;
}

long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      std::size_t from) {
    const std::size_t n = std::min(a.size(), b.size());
    // memcmp settles the common case of equal canvases quickly, and the loop runs when there is a
    // difference to find. Testing from < n first keeps n - from from wrapping round.
    if (from < n && std::memcmp(a.data() + from, b.data() + from, n - from) != 0) {
        for (std::size_t i = from; i < n; ++i)
            if (a[i] != b[i]) return long(i);
    }
    // With no differing byte, unequal sizes differ where the shorter ends: sizes 10 and 12 give 10
    // from offset 0, but -1 from offset 10 on.
    return a.size() == b.size() || from >= n ? -1 : long(n);
}

const std::vector<check>& checks() {
    static const std::vector<check> all{
        {"exports",
         std::string(words.load) + "; the " + host::entry_point_count_text() +
             " entry points resolve by name",
         false, check_exports, true, true},
        {"symbols", std::string("no other ") + words.symbol + " of the plug-in's own (WARN)", false,
         check_symbols, true},
        {"registration", "a load registers one module, an unload ends it (SKIP: never registers)",
         false, check_registration},
        {"results", "plg_valid 3, plg_init 1, plg_info one address of a terminated string", false,
         check_results},
        {"call-order",
         "no paint before plg_init; the last plg_init's context; calls after plg_destroy", false,
         check_call_order},
        {"context-fields",
         "no byte of the context record touched but the two fields; bytes 832 to 835 change no "
         "paint",
         false, check_context_fields},
        {"bounds", "nothing at or past canvas_bytes changes, for many lengths; the record never",
         false, check_bounds},
        {"determinism",
         "a paint depends only on the canvas and the state, in one instance and the next", true,
         check_determinism},
        {"taps", "results 0 or 2; misses change nothing stored and nothing painted; extremes",
         false, check_taps},
        {"persistence",
         "each state hits lead to is painted alike after unload and load (SKIP: writes no "
         "setting)",
         false, check_persistence},
        {"hostile-stores",
         std::string("missing, empty, unparseable, huge, read-only ") + words.store + "s", true,
         check_hostile_stores},
        {"cycles",
         "1,000 cycles of load, init, paint, miss, unload: memory grows by less than 256 KiB",
         false, check_cycles},
        {"random-sequences", "10,000 seeded calls under guard pages, results and bounds asserted",
         true, check_random_sequences},
        {"timing", "load + plg_valid + plg_init within 100 ms (WARN only)", false, check_timing},
        {"load-time", "prints nothing; no setting or game input used while loading (WARN only)",
         false, check_load_time},
        {"device",
         "ARM: no instruction an ARMv4 core lacks, no Thumb, no floating-point helper, no text "
         "relocations (WARN; FAIL with --device armv4; SKIP: not ARM)",
         false, check_device, true},
        {"cost",
         "ARM under qemu: the paint and a hit in the StrongARM model's cycles, a paint within "
         "2 ms at 206 MHz (WARN; SKIP: no qemu plug-in support)",
         false, check_cost, false, false, true},
    };
    return all;
}

} // namespace validate
