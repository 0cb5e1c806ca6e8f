// What a paint and a tap do: determinism, taps, and the state kept across
// loads. A hit may move a plug-in to any state, and a plug-in may have any
// number of them: the checks follow the states that hits at one point lead
// to until one comes back, and assume no number of hits restores.
#include <algorithm>
#include <cstdint>

#include "validator/checks.h"

namespace validate {

namespace {

// How many hits at one point the checks follow a plug-in's states for: past
// the five states of the largest plug-in of the self-test's corpus, few
// enough that one that never comes back (a count kept in memory) costs
// little.
constexpr int state_limit = 8;

std::string hits_text(int n, point p) {
    if (n == 0) return "before any hit at " + point_text(p);
    return "after " + str(n) + (n == 1 ? " hit" : " hits") + " at " + point_text(p);
}

// What a check sees of the plug-in's state: what it stores and how it
// paints the sample canvas.
struct seen_state {
    std::optional<std::string> stored;
    std::vector<std::uint8_t> painted;
    bool operator==(const seen_state&) const = default;
};

int earlier(const std::vector<seen_state>& seen, const seen_state& s) {
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i] == s) return int(i);
    return -1;
}

// Where a walk through the states ended: with a state seen before (back_to),
// at the limit, or where the point stopped hitting.
struct walk_end {
    int states = 0;
    int back_to = -1;
    bool stopped_hitting = false;
};

std::string walk_text(const walk_end& w, point p) {
    const std::string states = str(w.states - std::max(w.back_to, 0)) + " state" +
                               (w.states - std::max(w.back_to, 0) == 1 ? "" : "s") +
                               " by hits at " + point_text(p);
    if (w.back_to == 0)
        return states + " (after " + str(w.states) +
               " hits the stored settings and the paint came back)";
    if (w.back_to > 0)
        return states + " (after " + str(w.states) + " hits the stored settings and the paint " +
               "were as after " + str(w.back_to) + ")";
    if (w.stopped_hitting)
        return states + " (" + hits_text(w.states - 1, p) + " a tap there no longer hits)";
    return states + " (none came back within " + str(state_limit) + " hits)";
}

// After a state was seen: whether the walk goes on, with one more hit.
bool walk_on(harness& h, point p, std::vector<seen_state>& seen, seen_state s, walk_end& w) {
    if ((w.back_to = earlier(seen, s)) >= 0) return false;
    seen.push_back(std::move(s));
    w.states = int(seen.size());
    if (w.states == state_limit) return false;
    w.stopped_hitting = h.tap(p.x, p.y) != 2;
    return !w.stopped_hitting;
}

} // namespace

// --- determinism -------------------------------------------------------------

namespace {

// One instance's run: in each state, each input canvas painted twice from the
// same pixels with other calls between, and the sample canvas twice in a row.
struct run_outcome {
    std::vector<std::vector<std::uint8_t>> canvases;
    std::string problem;
    std::optional<point> hit;
    walk_end walk;
};

const char* const canvas_names[] = {"the sample canvas", "a random canvas"};

// Empty when the paints of one state hold, else what was seen.
std::string paints_in_one_state(harness& h, const std::vector<std::uint8_t> (&inputs)[2],
                                const std::string& when, run_outcome& out) {
    std::vector<std::uint8_t> once[2];
    once[0] = h.paint_from(inputs[0]);
    h.paint();
    if (const long at = first_difference(once[0], h.main().pixels()); at >= 0)
        return "two paints of the sample canvas in a row" + when + " differ at " +
               canvas_byte_text(at);
    once[1] = h.paint_from(inputs[1]);
    // Calls that must not matter to the next paint.
    h.info();
    h.valid();
    const bool missed = h.tap(-1, -1) == 0;
    h.init();
    for (int c = 0; c < 2 && missed; ++c)
        if (const long at = first_difference(once[c], h.paint_from(inputs[c])); at >= 0)
            return std::string("painting ") + canvas_names[c] + when +
                   " again, after plg_info, plg_valid, a miss at (-1, -1) and plg_init, changes " +
                   canvas_byte_text(at);
    out.canvases.push_back(std::move(once[0]));
    out.canvases.push_back(std::move(once[1]));
    return {};
}

run_outcome determinism_run(const check_args& a) {
    run_outcome out;
    harness h(a);
    if (auto r = load_or_fail(h)) {
        out.problem = r->message;
        return out;
    }
    h.valid();
    h.init();
    out.hit = find_hit(h);
    const std::vector<std::uint8_t> inputs[] = {sample_pixels(), random_pixels(a.seed)};
    std::vector<seen_state> seen;
    for (int k = 0;; ++k) {
        const std::string when = out.hit ? ", " + hits_text(k, *out.hit) + "," : "";
        if (out.hit) h.note().step("paints " + hits_text(k, *out.hit));
        out.problem = paints_in_one_state(h, inputs, when, out);
        if (!out.problem.empty() || !out.hit) break;
        seen_state s{h.settings_bytes(), out.canvases[out.canvases.size() - 2]};
        if (!walk_on(h, *out.hit, seen, std::move(s), out.walk)) break;
    }
    h.unload();
    return out;
}

} // namespace

result check_determinism(const check_args& a) {
    a.note.step("first instance");
    const run_outcome one = determinism_run(a);
    if (!one.problem.empty()) return fail(one.problem);
    a.note.step("second instance");
    const run_outcome two = determinism_run(a);
    if (!two.problem.empty()) return fail(two.problem + " (second instance)");
    const std::string same = "a second instance, loaded with fresh settings as the first and "
                             "given the same calls, ";
    for (std::size_t i = 0; i < std::min(one.canvases.size(), two.canvases.size()); ++i)
        if (const long at = first_difference(one.canvases[i], two.canvases[i]); at >= 0)
            return fail(same + "paints " + canvas_names[i % 2] +
                        (one.hit ? " " + hits_text(int(i / 2), *one.hit) : "") +
                        " differently: " + canvas_byte_text(at));
    if (one.canvases.size() != two.canvases.size() || one.hit.has_value() != two.hit.has_value())
        return fail(same + (two.hit ? "went through " + walk_text(two.walk, *two.hit)
                                    : std::string("found no point that hits")) +
                    "; the first " +
                    (one.hit ? walk_text(one.walk, *one.hit) : std::string("found none")));
    return pass("a paint depends only on the canvas and the state, in one instance and the next: " +
                (one.hit ? walk_text(one.walk, *one.hit) : std::string("no point hits anything")));
}

// --- taps --------------------------------------------------------------------

namespace {

// Misses between two looks at the paint: a paint of the whole canvas costs
// what some hundred taps do. A prime, so that a count of misses kept in a
// byte or a few bits is not back where it was at each look.
constexpr int misses_per_look = 509;

// Taps, each held to its result, and the misses to changing nothing: not
// what is stored, not the game input, not the paint of the sample canvas,
// which is looked at after every misses_per_look misses with no hit between.
class tap_sweep {
  public:
    explicit tap_sweep(harness& h) : h_(h), store_{h, std::nullopt, -1} {
        painted_ = h_.paint_from(sample_pixels());
    }
    long taps = 0;
    int looks = 0;
    std::vector<point> hits;

    // Empty, or what the tap at (x, y) broke.
    std::string tap(std::int32_t x, std::int32_t y) {
        // What a hit changed is painted before the next tap.
        if (stale_) painted_ = h_.paint_from(sample_pixels());
        stale_ = false;
        // A miss may write, as long as what is stored stays as it was.
        const auto setting = store_.now();
        const int gx = h_.gx_calls;
        const std::int32_t r = h_.tap(x, y, false);
        ++taps;
        if (r != 0 && r != 2) return wrong_result("plg_submenu_up" + point_text({x, y}), r, "", tap_rule);
        if (r == 2) {
            // The misses since the last look are not looked at: the paint
            // is now the hit's. Those beside hits get looks of their own.
            hits.push_back({x, y});
            misses_ = 0;
            stale_ = true;
            return {};
        }
        if (store_.now() != setting)
            return "a tap at " + point_text({x, y}) + " returned 0 but changed a stored setting";
        if (h_.gx_calls != gx)
            return "a tap at " + point_text({x, y}) + " returned 0 but called the game input";
        if (misses_++ == 0) first_miss_ = {x, y};
        last_miss_ = {x, y};
        return misses_ == misses_per_look ? look() : std::string();
    }

    // Empty, or how the misses since the last look changed the paint.
    std::string look() {
        if (misses_ == 0) return {};
        const auto now = h_.paint_from(sample_pixels());
        const long at = first_difference(painted_, now);
        const int seen = misses_;
        painted_ = now;
        misses_ = 0;
        ++looks;
        if (at < 0) return {};
        return str(seen) + " misses from " + point_text(first_miss_) + " to " +
               point_text(last_miss_) + ", with no hit between, changed the paint: " +
               canvas_byte_text(at);
    }

    // Empty, or how a miss right beside a hit, one at a time with a paint
    // before and after, changed the paint.
    std::string beside_hits() {
        h_.note().step("misses beside hits, with a paint before and after each");
        const std::size_t step = std::max<std::size_t>(1, hits.size() / 8);
        for (std::size_t i = 0; i < hits.size(); i += step)
            for (const point d : {point{-3, 0}, point{3, 0}, point{0, -3}, point{0, 3}}) {
                const point p{hits[i].x + d.x, hits[i].y + d.y};
                const auto before = h_.paint_from(sample_pixels());
                if (h_.tap(p.x, p.y) != 0) continue;
                ++looks;
                if (const long at = first_difference(before, h_.paint_from(sample_pixels())); at >= 0)
                    return "a miss at " + point_text(p) + ", beside a hit at " + point_text(hits[i]) +
                           ", changed the paint: " + canvas_byte_text(at);
            }
        return {};
    }

  private:
    harness& h_;
    store_watch store_;
    std::vector<std::uint8_t> painted_;
    bool stale_ = false;
    int misses_ = 0;
    point first_miss_{0, 0}, last_miss_{0, 0};
};

} // namespace

result check_taps(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    h.valid();
    h.init();
    find_hit(h);
    tap_sweep sweep(h);
    h.note().step("plg_submenu_up over a grid around the canvas, then at extreme coordinates");
    for (std::int32_t y = -PLG_SUBMENU_Y - 4; y <= PLG_CANVAS_HEIGHT + 4; y += 3)
        for (std::int32_t x = -4; x <= PLG_CANVAS_WIDTH + 4; x += 3)
            if (auto e = sweep.tap(x, y); !e.empty()) return fail(e);
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -65536,        -1,
                                     0,         65536,         INT32_MAX - 1, INT32_MAX};
    for (std::int32_t x : extremes)
        for (std::int32_t y : extremes)
            if (auto e = sweep.tap(x, y); !e.empty()) return fail(e);
    if (auto e = sweep.look(); !e.empty()) return fail(e);
    if (auto e = sweep.beside_hits(); !e.empty()) return fail(e);
    if (auto r = intact_or_fail(h.main(), "by plg_submenu_up")) return *r;
    const std::string misses_held = "misses change no stored setting and, in " +
                                    str(sweep.looks) + " looks at the paint, nothing painted";
    if (sweep.hits.empty())
        return warn(str(sweep.taps) + " taps, all 0: no point hits anything; " + misses_held);
    return pass(str(sweep.taps) + " taps, " + str(long(sweep.hits.size())) +
                " hits: results 0 or 2 only; " + misses_held);
}

// --- persistence -------------------------------------------------------------

// Only for a plug-in that writes a setting: in each state that hits at one
// point lead to, what it paints after unload, load and plg_init must be what
// it painted before.
result check_persistence(const check_args& a) {
    harness h(a);
    if (auto r = start_or_fail(h)) return *r;
    const auto hit = find_hit(h);
    // Keeping its state in the settings is a habit of plug-ins that store
    // one, no rule of the host interface.
    if (h.writes == 0)
        return skip(std::string("writes no setting") + (hit ? ", also on a hit" : "") +
                    ": nothing is kept across loads");
    if (!hit) return warn("no point hits anything: no state to persist");
    std::vector<seen_state> seen;
    walk_end walk;
    bool painted_apart = false;
    for (int k = 0;; ++k) {
        seen_state s{h.settings_bytes(), h.paint_from(sample_pixels())};
        h.note().step("unload, load and plg_init " + hits_text(k, *hit));
        h.unload();
        if (auto r = start_or_fail(h)) return *r;
        const auto again = h.paint_from(sample_pixels());
        if (const long at = first_difference(s.painted, again); at >= 0) {
            std::string like;
            for (std::size_t j = 0; j < seen.size() && like.empty(); ++j)
                if (first_difference(seen[j].painted, again) < 0)
                    like = "; it is the paint seen " + hits_text(int(j), *hit);
            return fail(hits_text(k, *hit) + ", the paint after unload, load and plg_init " +
                        "differs from the one before at " + canvas_byte_text(at) + like);
        }
        if (!seen.empty() && s.painted != seen.front().painted) painted_apart = true;
        if (!walk_on(h, *hit, seen, std::move(s), walk)) break;
    }
    h.unload();
    if (!painted_apart)
        return warn(walk_text(walk, *hit) + ", all painted alike: no state to persist is seen");
    return pass(walk_text(walk, *hit) + ", each painted the same after unload, load and plg_init");
}

} // namespace validate
