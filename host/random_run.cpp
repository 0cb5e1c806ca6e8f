#include "host/random_run.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "plg.h"
#include "host/session.h"

namespace host {

// The state moves once per call and wraps modulo 2^64, which unsigned arithmetic guarantees.
std::uint64_t run_generator::next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// n must not be 0, as it divides. The result is 0 to n - 1 and costs exactly one step of the
// generator.
std::uint32_t run_generator::below(std::uint32_t n) {
    return std::uint32_t(next() >> 32) % n;
}

namespace {

// Built at compile time: entry i is the byte i after eight shift steps. For i = 0x80 seven shifts
// leave 1, and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// The canvas rectangle, inclusive, of every pixel that differs from the
// canvas the run began with: where the plug-in has painted.
struct painted_box {
    bool any = false;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

painted_box changed_pixels(const std::vector<std::uint8_t>& now,
                           const std::vector<std::uint8_t>& start) {
    painted_box box;
    // The shorter buffer sets the limit, and bytes short of a whole pixel are left out.
    const std::size_t pixels = std::min(now.size(), start.size()) / 3;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (now[3 * i] == start[3 * i] && now[3 * i + 1] == start[3 * i + 1] &&
            now[3 * i + 2] == start[3 * i + 2])
            continue;
        const auto x = std::int32_t(i % PLG_CANVAS_WIDTH);
        // Rows are stored bottom first, so pixel 0 is on row 1049 of a canvas 1050 high and pixel
        // 240 on row 1048.
        const auto y = std::int32_t(PLG_CANVAS_HEIGHT - 1 - std::int32_t(i / PLG_CANVAS_WIDTH));
        // The first changed pixel sets all four sides; growing from the zeros instead would
        // stretch the box to the canvas corner.
        if (!box.any) box = {true, x, y, x, y};
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
    }
    return box;
}

// Taps fall half the time on what the plug-in has painted, so that its
// buttons are found, and otherwise anywhere over the sub-menu and a margin
// around it. Sub-menu coordinates.
constexpr std::int32_t tap_margin = 16;
constexpr std::int32_t submenu_height = PLG_CANVAS_HEIGHT - PLG_SUBMENU_Y;

} // namespace

// Starting from all ones and inverting at the end makes the checksum of no bytes 0.
std::uint32_t canvas_crc32(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = crc_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string random_run_header(std::uint32_t count, std::uint64_t seed) {
    char line[96];
    std::snprintf(line, sizeof line, "random %" PRIu32 " calls, seed %" PRIu64, count, seed);
    return line;
}

void run_random_calls(plugin_session& session, std::uint32_t count, std::uint64_t seed) {
    run_generator g(seed);
    // A copy, not a reference: the session's canvas is painted in place, and there would be
    // nothing to compare with.
    const std::vector<std::uint8_t> start = session.canvas();
    painted_box box;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Out of 100: valid 10, init 10, info 10, paint 25, tap 45.
        const std::uint32_t pick = g.below(100);
        if (pick < 10) {
            session.valid();
        } else if (pick < 20) {
            session.init();
        } else if (pick < 30) {
            session.info();
        } else if (pick < 55) {
            session.paint();
            const auto& canvas = session.canvas();
            char line[32];
            std::snprintf(line, sizeof line, "canvas crc32 %08" PRIx32,
                          canvas_crc32(canvas.data(), canvas.size()));
            session.trace(line);
            // Replaced, not widened: a pixel back at its starting colour no longer attracts taps.
            box = changed_pixels(canvas, start);
        } else {
            std::int32_t x, y;
            // The coin is drawn only when something is painted, so two plug-ins that paint
            // differently can part ways in their later calls too.
            if (box.any && g.below(2) == 0) {
                // Both sides are inclusive, hence the 1: a box from 150 to 199 draws below(50).
                x = box.left + std::int32_t(g.below(std::uint32_t(box.right - box.left + 1)));
                y = box.top + std::int32_t(g.below(std::uint32_t(box.bottom - box.top + 1)));
                x -= PLG_SUBMENU_X;
                y -= PLG_SUBMENU_Y;
            } else {
                // With a width of 240 this draws below(272), giving x from -16 to 255. x is drawn
                // before y in a statement of its own, which fixes their order.
                x = -tap_margin + std::int32_t(g.below(PLG_CANVAS_WIDTH + 2 * tap_margin));
                y = -tap_margin + std::int32_t(g.below(submenu_height + 2 * tap_margin));
            }
            session.tap(x, y);
        }
    }
    session.destroy();
}

} // namespace host
