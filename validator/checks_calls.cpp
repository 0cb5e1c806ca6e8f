// The calls themselves: their results, their order, and what of the context record and the canvas
// they touch.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "validator/checks.h"
#include "validator/info_text.h"

namespace validate {

// --- results -----------------------------------------------------------------

result check_results(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    const info_text first = read_info(h.info());
    if (!first.error.empty()) return fail(first.error + " (before any other call)");
    // The same address of the same string as at first, or the failure.
    auto info_kept = [&](const char* after) -> std::optional<result> {
        const char* now = h.info();
        if (now != first.address)
            return fail(std::string("plg_info returned another address after ") + after);
        const info_text t = read_info(now);
        if (!t.error.empty()) return fail(t.error + " after " + after);
        if (t.text != first.text)
            return fail(std::string("plg_info's string changed after ") + after);
        return std::nullopt;
    };
    for (int i = 1; i <= 3; ++i) {
        const std::int32_t v = h.valid();
        if (v != 3) return fail(wrong_result("plg_valid()", v, " on call " + str(i), valid_rule));
        if (auto r = info_kept("plg_valid")) return *r;
    }
    std::int32_t v = h.init();
    if (v != 1) return fail(wrong_result("plg_init(context)", v, "", init_rule));
    if (auto r = info_kept("plg_init")) return *r;
    h.paint();
    if (auto r = info_kept("plg_update_submenu")) return *r;
    const auto hit = find_hit(h);
    if (auto r = info_kept("plg_submenu_up")) return *r;
    if (hit) {
        h.tap(hit->x, hit->y); // another state: the results do not depend on it
        if ((v = h.valid()) != 3)
            return fail(wrong_result("plg_valid()", v, " after a hit", valid_rule));
        if ((v = h.init()) != 1)
            return fail(wrong_result("plg_init(context)", v, " after a hit", init_rule));
        h.paint();
        if (auto r = info_kept("plg_update_submenu after a hit")) return *r;
        h.tap(hit->x, hit->y);
    }
    h.destroy();
    if (auto r = info_kept("plg_destroy")) return *r;
    if ((v = h.valid()) != 3)
        return fail(wrong_result("plg_valid()", v, " after plg_destroy", valid_rule));
    if ((v = h.init()) != 1)
        return fail(wrong_result("plg_init(context)", v, " after plg_destroy", init_rule));
    if (auto r = info_kept("plg_init after plg_destroy")) return *r;
    const std::string text =
        "plg_valid 3, plg_init 1, plg_info one address of \"" + first.text + "\" throughout";
    if (first.text.size() > info_text_long)
        return warn("plg_info's string is " + str(long(first.text.size())) +
                    " characters long, terminated, more than a menu line shows; otherwise " +
                    "plg_valid 3, plg_init 1, plg_info one address throughout");
    return pass(text);
}

// --- call-order --------------------------------------------------------------

result check_call_order(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    surface& first = h.main();
    first.set_pixels(sample_pixels());
    // A copy of the sample canvas. It serves as the reference for first throughout, and for second
    // too, which starts from the same pixels.
    const auto before = first.pixels();
    h.note().step("before any plg_init");
    h.paint();
    if (first_difference(before, first.pixels()) >= 0)
        return fail("plg_update_submenu before any plg_init changed the canvas");
    if (auto r = intact_or_fail(first, "by plg_update_submenu before any plg_init")) return *r;
    // plg_valid hands over no context, so a paint after it must change as little as one before it.
    h.valid();
    h.paint();
    if (first_difference(before, first.pixels()) >= 0)
        return fail("plg_update_submenu after plg_valid, before plg_init, changed the canvas");

    surface second;
    second.set_pixels(sample_pixels());
    // The order matters: the main record first, then second, which must replace it as the context
    // in use.
    if (h.init() != 1 || h.init(second) != 1) return fail("plg_init did not return 1");
    // A paint through the first record now faults at once.
    first.protect(false);
    h.note().step("after a second plg_init, the first record inaccessible");
    h.paint();
    const auto painted = second.pixels();
    // Tells whether the plug-in painted into second at all. If it did not, the lack of a fault on
    // first proves nothing, and the check ends in a warning.
    const bool drew = first_difference(before, painted) >= 0;
    if (auto r = intact_or_fail(second, "by plg_update_submenu")) return *r;
    // Destroyed twice, as a repeated plg_destroy must be harmless too.
    h.destroy();
    h.destroy();
    h.note().step("after plg_destroy");
    h.paint();
    // Taps and paints after plg_destroy are made for their side effects alone: neither their
    // results nor the pixels are compared, but a crash or damage to second fails the check.
    const auto hit = find_hit(h);
    if (hit) {
        h.tap(hit->x, hit->y);
        h.paint();
        h.tap(hit->x, hit->y);
    }
    h.paint();
    if (auto r = intact_or_fail(second, "after plg_destroy")) return *r;
    // Access has to come back before first.pixels() is read, or the check itself would fault.
    first.protect(true);
    if (first_difference(before, first.pixels()) >= 0)
        return fail("the first context's canvas changed after a second plg_init");
    // Unloads while second still exists. It was declared after h and so is destroyed before it,
    // and the plug-in may still hold its record.
    h.unload();
    if (!drew)
        return warn("no crash, but plg_update_submenu changes nothing, so the context in use "
                    "cannot be told");
    return pass("no paint before plg_init; the second plg_init's context is used; calls after "
                "plg_destroy are harmless");
}

// --- context-fields ----------------------------------------------------------

namespace {

// Record bytes 832 to 835 lie between the two fields, where no paint looks:
// filled with each of these in turn, the paints of one state must agree.
constexpr std::size_t between_offset = 832 - PLG_CONTEXT_CANVAS_BYTES_OFFSET;
constexpr std::uint32_t between_fills[] = {0x00000000u, 0xFFFFFFFFu, 0x5AC3A53Cu, 0x00000001u};

std::string fill_text(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(v));
    return text;
}

} // namespace

result check_context_fields(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    // Bytes 0 to 827 of this record lie in an inaccessible page; the fields
    // start the accessible one. (The main record guards the bytes past the end.)
    constexpr std::size_t tail = PLG_CONTEXT_MIN_SIZE - PLG_CONTEXT_CANVAS_BYTES_OFFSET;
    guarded_memory fields(tail, false);
    fields.watch({false, PLG_CONTEXT_CANVAS_BYTES_OFFSET});
    surface& s = h.main();
    const std::int32_t bytes = std::int32_t(s.canvas_size());
    std::uint8_t* pixels = s.canvas();
    std::memcpy(fields.data(), &bytes, sizeof bytes);
    std::memcpy(fields.data() +
                    (PLG_CONTEXT_CANVAS_PIXELS_OFFSET - PLG_CONTEXT_CANVAS_BYTES_OFFSET),
                &pixels, sizeof pixels);
    std::vector<std::uint8_t> expected(fields.data(), fields.data() + tail);
    auto* record = reinterpret_cast<host_context*>(fields.data() - PLG_CONTEXT_CANVAS_BYTES_OFFSET);
    h.valid();
    h.init(record);
    // Paints of the sample canvas, one for each fill between the fields.
    auto paints_agree = [&](const std::string& when) -> std::optional<result> {
        std::vector<std::uint8_t> first;
        for (const std::uint32_t fill : between_fills) {
            std::memcpy(fields.data() + between_offset, &fill, sizeof fill);
            std::memcpy(expected.data() + between_offset, &fill, sizeof fill);
            h.note().step("bytes 0 to 827 of the record inaccessible, 832 to 835 " +
                          fill_text(fill) + when);
            s.set_pixels(sample_pixels());
            h.paint();
            if (first.empty()) {
                first = s.pixels();
            } else if (const long at = first_difference(first, s.pixels()); at >= 0) {
                return fail("with record bytes 832 to 835 (between the two fields) " +
                            fill_text(fill) + " in place of " + fill_text(between_fills[0]) +
                            when + ", the paint differs at " + canvas_byte_text(at) +
                            ": it reads the record outside its two fields");
            }
        }
        return std::nullopt;
    };
    if (auto r = paints_agree("")) return *r;
    const auto hit = find_hit(h);
    if (hit) {
        h.tap(hit->x, hit->y);
        if (auto r = paints_agree(", after a hit at " + point_text(*hit))) return *r;
    }
    if (!std::equal(expected.begin(), expected.end(), fields.data()))
        return fail("the plug-in wrote into the context record");
    if (!fields.slack_intact()) return fail("memory past the context record changed");
    h.init();
    h.paint();
    if (auto r = intact_or_fail(h.main(), "by plg_update_submenu")) return *r;
    return pass("touches no byte of the context record before offset 828 or past its end; "
                "paints the same whatever bytes 832 to 835 hold");
}

// --- bounds ------------------------------------------------------------------

result check_bounds(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    h.valid();
    h.init();
    const auto hit = find_hit(h);
    // Lengths: the edges, evenly spread ones, and those around what a full
    // paint changes before and after a hit.
    std::set<std::size_t> lengths{0,   1,          2,          3,        4,        719, 720,
                                  721, full - 721, full - 720, full - 3, full - 1, full};
    for (std::size_t k = 1; k < 24; ++k) lengths.insert(full * k / 24);
    h.note().step("full-length paints, to see what a paint changes");
    for (int state = 0; state < (hit ? 2 : 1); ++state) {
        if (state == 1) h.tap(hit->x, hit->y);
        const auto painted = h.paint_from(sample_pixels());
        long lo = -1, hi = -1;
        for (std::size_t i = 0; i < full; ++i)
            if (painted[i] != sample_pixels()[i]) {
                if (lo < 0) lo = long(i);
                hi = long(i);
            }
        if (lo >= 0)
            for (long d : {-3L, -1L, 0L, 1L, 2L, 3L, 360L})
                for (long edge : {lo, hi, (lo + hi) / 2})
                    if (edge + d >= 0 && std::size_t(edge + d) <= full)
                        lengths.insert(std::size_t(edge + d));
        if (state == 1) h.tap(hit->x, hit->y);
    }

    int paints = 0;
    for (int state = 0; state < (hit ? 2 : 1); ++state) {
        if (state == 1) h.tap(hit->x, hit->y);
        const std::string sw = state == 0 ? "" : ", after a hit";
        for (const std::size_t n : lengths) {
            // The full canvas with a shorter length: nothing at or past n changes.
            surface& s = h.main();
            s.set_pixels(sample_pixels());
            s.set_length(std::int32_t(n));
            h.init();
            h.note().step("canvas_bytes " + str(long(n)) + sw);
            h.paint();
            ++paints;
            const long at = first_difference(sample_pixels(), s.pixels(), n);
            if (at >= 0)
                return fail("with canvas_bytes " + str(long(n)) + sw + ", " +
                            past_length_text(at, long(n)));
            if (auto r = intact_or_fail(s, "with canvas_bytes " + str(long(n)) + sw)) return *r;
            // A canvas of just n bytes against a guard page: reading or
            // writing past it faults.
            surface exact(true, n);
            exact.set_pixels(sample_pixels());
            h.init(exact);
            h.note().step(
                "a canvas of exactly " + str(long(n)) + " bytes against a guard page" + sw);
            h.paint();
            ++paints;
            if (auto r = intact_or_fail(exact, "with a canvas of " + str(long(n)) + " bytes" + sw))
                return *r;
        }
        // The canvas's start against the lower guard page: an underrun faults.
        surface low(false);
        low.set_pixels(sample_pixels());
        h.init(low);
        h.note().step("the canvas against the lower guard page" + sw);
        h.paint();
        ++paints;
        if (auto r = intact_or_fail(low, "with the canvas against the lower guard page" + sw))
            return *r;
        h.init();
        if (state == 1) h.tap(hit->x, hit->y);
    }
    return pass(str(paints) + " paints at " + str(long(lengths.size())) +
                " lengths: nothing at or past canvas_bytes, nor the record, changes");
}

} // namespace validate
