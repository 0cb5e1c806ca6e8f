// What a paint and a tap do: determinism, taps, and the switch kept across loads.
#include <algorithm>
#include <cstdint>

#include "validator/checks.h"

namespace validate {

// --- determinism -------------------------------------------------------------

namespace {

// One instance's run: each input canvas painted in each state of the switch,
// twice from the same pixels with other calls between.
struct run_outcome {
    // The first paint of each pair, in a fixed order: sample then noise, and both again with the
    // switch toggled. That makes two entries without a hit and four with one, and the two
    // instances are compared index by index.
    std::vector<std::vector<std::uint8_t>> canvases;
    // Empty when the run went through. Otherwise canvases is incomplete, so the caller looks here
    // first.
    std::string problem;
};

// Uses a harness of its own, so a second call is a second instance. toggles is set once the
// plug-in has loaded and find_hit has run, and stays as it was if loading fails.
run_outcome determinism_run(const check_args& a, bool& toggles) {
    run_outcome out;
    harness h(a);
    if (auto r = load_or_fail(h)) {
        out.problem = r->message;
        return out;
    }
    h.valid();
    h.init();
    const auto hit = find_hit(h);
    toggles = hit.has_value();
    // The noise comes from the seed in a, so both instances start from identical pixels and their
    // paints can be compared.
    const std::vector<std::uint8_t> inputs[] = {sample_pixels(), random_pixels(a.seed)};
    // Without a hit there is no way to reach the toggled state, and the loop ends after state 0.
    // This is also why hit can be dereferenced for state 1.
    for (int state = 0; state < (hit ? 2 : 1); ++state) {
        if (state == 1) h.tap(hit->x, hit->y);
        for (int c = 0; c < 2; ++c) {
            const std::string what = std::string(c == 0 ? "the sample canvas" : "a random canvas") +
                                     (state == 0 ? "" : ", switch toggled");
            const auto once = h.paint_from(inputs[c]);
            // Paints over the result of the paint just made, which must leave it unchanged. This
            // is asked of the sample canvas alone; the noise is painted from fresh pixels each
            // time.
            if (c == 0) {
                h.paint();
                if (first_difference(once, h.main().pixels()) >= 0) {
                    out.problem = "a second paint in a row changes " + what;
                    return out;
                }
            }
            // Calls that must not matter to the next paint.
            h.info();
            h.valid();
            h.tap(-1, -1);
            h.init();
            // Two hits bring the switch back to this round's state, so the next paint must match
            // although the switch moved in between.
            if (hit) {
                h.tap(hit->x, hit->y);
                h.tap(hit->x, hit->y);
            }
            const auto again = h.paint_from(inputs[c]);
            // Both paints began from the same input, so a difference comes from something the
            // plug-in kept between them.
            if (const long at = first_difference(once, again); at >= 0) {
                out.problem =
                    "painting " + what + " again gives another canvas (byte " + str(at) + ")";
                return out;
            }
            out.canvases.push_back(once);
        }
        // Puts the switch back before unloading, so that a plug-in which stores it starts the
        // second instance in the same state as the first.
        if (state == 1) h.tap(hit->x, hit->y);
    }
    h.unload();
    return out;
}

} // namespace

// A run's own problem is reported before the canvases are compared, as a run that stopped early
// has too few of them.
result check_determinism(const check_args& a) {
    bool toggles = false;
    a.note.step("first instance");
    const run_outcome one = determinism_run(a, toggles);
    if (!one.problem.empty()) return fail(one.problem);
    a.note.step("second instance");
    const run_outcome two = determinism_run(a, toggles);
    if (!two.problem.empty()) return fail(two.problem + " (second instance)");
    // The counts differ when one instance found a point to hit and the other did not: two canvases
    // against four.
    if (one.canvases.size() != two.canvases.size())
        return fail("the second instance behaves differently");
    for (std::size_t i = 0; i < one.canvases.size(); ++i)
        if (const long at = first_difference(one.canvases[i], two.canvases[i]); at >= 0)
            return fail("a second instance paints another canvas (byte " + str(at) + ")");
    return pass("a paint depends only on the canvas and the switch, in one instance and the next" +
                std::string(toggles ? "" : " (no point toggles anything)"));
}

// --- taps --------------------------------------------------------------------

result check_taps(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    h.valid();
    h.init();
    const auto found = find_hit(h);
    // Read after find_hit, whose hits have made a plug-in that stores its switch write it. Read
    // earlier, a store not yet written would differ from the one left by an even number of hits.
    const auto stored = h.settings_bytes();
    // Every point that returned 2, in the order tapped. Whether their number is odd or even tells
    // which way the switch stands.
    std::vector<point> hits;
    long taps = 0;
    // A read_at of -1 matches no count of writes, so the first now() reads the store.
    store_watch store{h, std::nullopt, -1};
    auto tap = [&](std::int32_t x, std::int32_t y, bool noted) -> std::string {
        // A miss may write, as long as what is stored stays as it was.
        const auto setting = store.now();
        // Taken before the tap, like setting, so that a miss can be held to having changed
        // neither.
        const int gx = h.gx_calls;
        const std::int32_t r = h.tap(x, y, noted);
        ++taps;
        if (r != 0 && r != 2) return wrong_result("plg_submenu_up" + point_text({x, y}), r, "", tap_rule);
        if (r == 0 && store.now() != setting)
            return "a tap at " + point_text({x, y}) + " returned 0 but changed a stored setting";
        if (r == 0 && h.gx_calls != gx)
            return "a tap at " + point_text({x, y}) + " returned 0 but called the game input";
        if (r == 2) hits.push_back({x, y});
        return {};
    };
    h.note().step("plg_submenu_up over a grid around the canvas, then at extreme coordinates");
    for (std::int32_t y = -4; y <= PLG_CANVAS_HEIGHT + 4; y += 3)
        for (std::int32_t x = -4; x <= PLG_CANVAS_WIDTH + 4; x += 3)
            if (auto e = tap(x, y, false); !e.empty()) return fail(e);
    // All 64 pairs are tapped. The outermost values overflow careless arithmetic on a coordinate,
    // and 65536 and -65536 turn into 0 if cut to 16 bits.
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -65536,        -1,
                                     0,         65536,         INT32_MAX - 1, INT32_MAX};
    for (std::int32_t x : extremes)
        for (std::int32_t y : extremes)
            if (auto e = tap(x, y, false); !e.empty()) return fail(e);
    // After an odd number of hits the switch is flipped; one more tap at the first of them evens
    // it out, so 5 hits become 6.
    if (hits.size() % 2 == 1) tap(hits.front().x, hits.front().y, true);
    // With nothing stored at the start there is no setting to compare, and the test is passed
    // over.
    if (stored && h.settings_bytes() != stored)
        return fail("an even number of hits left another stored setting");
    if (auto r = intact_or_fail(h.main(), "by plg_submenu_up")) return *r;
    if (!found || hits.empty()) return warn(str(taps) + " taps, all 0: no point hits anything");

    // Two taps at a hit restore the stored setting and the paint.
    const std::size_t step = std::max<std::size_t>(1, hits.size() / 8);
    // A sample of the hits, as each costs two paints: 7 hits give step 1 and 7 points, 20 give
    // step 2 and 10 points. The minimum of 1 keeps the loop moving when there are fewer than 8.
    for (std::size_t i = 0; i < hits.size(); i += step) {
        const point p = hits[i];
        h.note().step("two taps at " + point_text(p) + ", with a paint before and after");
        const auto before = h.paint_from(sample_pixels());
        const auto setting = h.settings_bytes();
        const std::int32_t r1 = h.tap(p.x, p.y), r2 = h.tap(p.x, p.y);
        if (r1 != 2 || r2 != 2)
            return fail("taps at " + point_text(p) + " returned " + str(r1) + " then " + str(r2));
        if (h.settings_bytes() != setting)
            return fail("two taps at " + point_text(p) + " did not restore the stored setting");
        if (const long at = first_difference(before, h.paint_from(sample_pixels())); at >= 0)
            return fail("two taps at " + point_text(p) + " did not restore the paint (byte " +
                        str(at) + ")");
    }
    return pass(
        str(taps) + " taps, " + str(long(hits.size())) +
        " hits: results 0 or 2 only, misses change no stored setting, two hits restore setting "
        "and paint");
}

// --- persistence -------------------------------------------------------------

// Only for a plug-in that writes a setting: what it stores on a hit must be
// what it paints after unload, load and init.

result check_persistence(const check_args& a) {
    harness h(a);
    if (auto r = start_or_fail(h)) return *r;
    // The paint in the state the switch was found in. find_hit restores that state, so this stays
    // the reference for the untoggled switch.
    const auto off = h.paint_from(sample_pixels());
    const auto hit = find_hit(h);
    // Keeping the switch in the settings is a habit of plug-ins that store
    // one, no rule of the host interface.
    if (h.writes == 0)
        return skip(std::string("writes no setting") + (hit ? ", also on a hit" : "") +
                    ": nothing is kept across loads");
    if (!hit) return warn("no point hits anything: no state to persist");
    // Leaves the switch toggled across the unload, which is what the first round below looks for.
    h.tap(hit->x, hit->y);
    const auto on = h.paint_from(sample_pixels());
    h.unload();
    // If both states paint alike, a paint after loading could not tell which one was kept.
    if (first_difference(off, on) < 0)
        return warn("a hit changes nothing that is painted: no state to persist");
    // Round 0 expects the toggled paint, then taps and unloads; round 1 expects the original one.
    // Both directions are tried, and the store ends as it began.
    for (int round = 0; round < 2; ++round) {
        const auto& expected = round == 0 ? on : off;
        const auto& other = round == 0 ? off : on;
        const std::string what = round == 0 ? "after a hit" : "after a second hit";
        if (auto r = start_or_fail(h)) return *r;
        const auto again = h.paint_from(sample_pixels());
        if (first_difference(expected, again) >= 0) {
            // A paint equal to the other state means the setting was lost or not read; one equal
            // to neither means the paint itself changed.
            if (first_difference(other, again) < 0)
                return fail("the switch was not kept across unload and load " + what);
            return fail("the paint after unload and load " + what + " matches neither state");
        }
        if (round == 0) h.tap(hit->x, hit->y);
        h.unload();
    }
    return pass("a hit at " + point_text(*hit) +
                " is painted the same after unload, load and init, both ways");
}

} // namespace validate
