// The checks. Each runs in a child process of its own and returns its verdict;
// a crash or a hang is turned into one by the validator that started it.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <set>

#include "classlib_module.h"
#include "validate_host.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC through the predefined macro below. Either way
// memory_measure counts the heap in use instead of the memory held.
#define PLG_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// The same text as the definition above, so a compiler that takes both branches accepts the
// repeat.
#define PLG_UNDER_ASAN 1
#endif
#if defined(PLG_UNDER_ASAN)
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, which
// not every compiler ships).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace validate {
namespace {

// The whole canvas in bytes, and the largest canvas_bytes that the checks below set.
constexpr std::size_t full = PLG_CANVAS_BYTES;

// Takes long long so that the 32-bit results, the long offsets and the counts all go through one
// function.
std::string str(long long v) {
    return std::to_string(v);
}

std::string point_text(point p) {
    return "(" + str(p.x) + ", " + str(p.y) + ")";
}

// Loads, or says why not, as a verdict.
#define LOAD_OR_FAIL(h)                                                                            \
    do {                                                                                           \
        std::string load_error_;                                                                   \
        if (!(h).load(load_error_)) return fail("cannot load: " + load_error_);                    \
    } while (0)

// Returns from the function it stands in, so it fits only where a result is returned. The text for
// when is evaluated only if there is damage, which lets a caller in a long loop pass one that is
// costly to build.
#define EXPECT_INTACT(s, when)                                                                     \
    do {                                                                                           \
        const std::string damage_ = (s).damage();                                                  \
        if (!damage_.empty()) return fail(damage_ + " " + (when));                                 \
    } while (0)

// --- exports -----------------------------------------------------------------

result check_exports(const check_args& a) {
    // The module is opened with os::load_library rather than h.load, so that the entry points can
    // be looked up here one by one and the missing ones named together.
    host h(a.plugin);
    note_step(words.load);
    std::string error;
    void* library = os::load_library(a.plugin, error);
    if (library == nullptr)
        return fail(std::string(words.load) +
                    " failed: " + (error.empty() ? "the module refused to load" : error));
    std::string missing;
    for (const char* name : entry_point_names)
        if (os::find_symbol(library, name) == nullptr)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    // Before the verdict, so that the module is let go on both outcomes.
    os::unload_library(library);
    if (!missing.empty()) return fail("missing entry point: " + missing);
    return pass(std::string(words.loads) + "; the six entry points resolve by name");
}

// --- symbols -----------------------------------------------------------------

result check_symbols(const check_args& a) {
    // This check warns and does not fail, whether the symbols cannot be read or there are more
    // than the six.
    std::vector<std::string> names;
    std::string error;
    if (!read_exported_symbols(a.plugin, names, error))
        return warn(std::string("cannot read the ") + words.symbol_table + ": " + error);
    std::vector<std::string> others;
    for (const std::string& n : names)
        if (std::find(std::begin(entry_point_names), std::end(entry_point_names), n) ==
            std::end(entry_point_names))
            others.push_back(n);
    if (others.empty())
        return pass(std::string("exports no ") + words.symbol + " of its own but the six");
    // Names the first five: seven extra symbols give "7 more exported", five names and "...".
    std::string list;
    for (std::size_t i = 0; i < others.size() && i < 5; ++i) list += (i ? ", " : "") + others[i];
    if (others.size() > 5) list += ", ...";
    return warn(str(long(others.size())) + " more exported " + words.symbol +
                (others.size() > 1 ? "s" : "") + " of its own: " + list);
}

// --- registration ------------------------------------------------------------

result check_registration(const check_args& a) {
    host h(a.plugin);
    // The counts below are compared with this one, so modules registered before the load do not
    // matter.
    const int before = cl_ext_registered_count();
    // The second round shows that the first unload left nothing that stops the plug-in from
    // registering again.
    for (int round = 1; round <= 2; ++round) {
        const std::string when = round == 1 ? "" : " (second load)";
        // Zeroed for each round, as the tests below are about one load and one unload.
        h.registrations = h.unregistrations = 0;
        LOAD_OR_FAIL(h);
        // Both are asked: that the plug-in registered during this load, and that the class library
        // now counts exactly one module more.
        if (h.registrations == 0 || cl_ext_registered_count() != before + 1)
            return fail("not registered with the class library after the load" + when +
                        "; a host refuses it");
        if (h.registrations > 1)
            return fail("registered " + str(h.registrations) + " times by one load" + when);
        // Kept from before the unload, so that the class library can be asked about the same
        // instance afterwards.
        void* instance = h.last_instance;
        if (!cl_ext_is_registered(instance))
            return fail("the registered instance is not known to the class library" + when);
        h.unload();
        // Three conditions: one unregistration, the instance unknown again, and the count back
        // where it was. A module that unregisters twice fails on the first of them.
        if (h.unregistrations != 1 || cl_ext_is_registered(instance) ||
            cl_ext_registered_count() != before)
            return fail("still registered with the class library after the unload" + when);
    }
    return pass("each load registers one module with the class library, each unload ends it");
}

// --- results -----------------------------------------------------------------

result check_results(const check_args& a) {
    host h(a.plugin);
    LOAD_OR_FAIL(h);
    // The address and text found here, before plg_valid or plg_init, are what the later calls are
    // held to.
    const info_text first = read_info(h.info());
    if (!first.error.empty()) return fail(first.error + " (before any other call)");
    auto info_ok = [&](const char* after) -> std::string {
        const char* now = h.info();
        // The address is compared before the string is read, so a changed pointer is reported and
        // not followed.
        if (now != first.address)
            return std::string("plg_info returned another address after ") + after;
        const info_text t = read_info(now);
        if (!t.error.empty()) return t.error + " after " + after;
        if (t.text != first.text) return std::string("plg_info's string changed after ") + after;
        return {};
    };
// Returns from check_results with the text of info_ok, which is empty when nothing changed.
// Undefined again at the end of the function.
#define CHECK_INFO(after)                                                                          \
    do {                                                                                           \
        const std::string e_ = info_ok(after);                                                     \
        if (!e_.empty()) return fail(e_);                                                          \
    } while (0)
    // Asked three times, so that an answer which holds for the first call alone is noticed, and
    // the message names the call.
    for (int i = 1; i <= 3; ++i) {
        const std::int32_t v = h.valid();
        if (v != 3) return fail("plg_valid returned " + str(v) + ", not 3, on call " + str(i));
        CHECK_INFO("plg_valid");
    }
    std::int32_t v = h.init();
    if (v != 1) return fail("plg_init returned " + str(v) + ", not 1");
    CHECK_INFO("plg_init");
    h.paint();
    CHECK_INFO("plg_update_submenu");
    const auto hit = find_hit(h);
    CHECK_INFO("plg_submenu_up");
    if (hit) {
        h.tap(hit->x, hit->y); // the switch on: the results do not depend on it
        if ((v = h.valid()) != 3)
            return fail("plg_valid returned " + str(v) + " with the switch on");
        if ((v = h.init()) != 1) return fail("plg_init returned " + str(v) + " with the switch on");
        h.paint();
        CHECK_INFO("plg_update_submenu with the switch on");
        // The second tap takes the first one back, so the calls around plg_destroy below run with
        // the switch where it was.
        h.tap(hit->x, hit->y);
    }
    // The module stays loaded after plg_destroy, so its entry points can still be called and must
    // answer as before.
    h.destroy();
    CHECK_INFO("plg_destroy");
    if ((v = h.valid()) != 3) return fail("plg_valid returned " + str(v) + " after plg_destroy");
    if ((v = h.init()) != 1) return fail("plg_init returned " + str(v) + " after plg_destroy");
    CHECK_INFO("plg_init after plg_destroy");
#undef CHECK_INFO
    return pass("plg_valid 3, plg_init 1, plg_info one address of \"" + first.text +
                "\" throughout");
}

// --- call-order --------------------------------------------------------------

result check_call_order(const check_args& a) {
    host h(a.plugin);
    LOAD_OR_FAIL(h);
    surface& first = h.main();
    first.set_pixels(sample_pixels());
    // A copy to compare with: both surfaces are filled from sample_pixels, so it also serves for
    // second below.
    const auto before = first.pixels();
    note_step("before any plg_init");
    h.paint();
    // first_difference gives the index of the first byte that differs, or a negative number when
    // there is none.
    if (first_difference(before, first.pixels()) >= 0)
        return fail("plg_update_submenu before any plg_init changed the canvas");
    EXPECT_INTACT(first, "by plg_update_submenu before any plg_init");
    // plg_valid gives the plug-in no context, so a paint after it must still leave the canvas
    // alone.
    h.valid();
    h.paint();
    if (first_difference(before, first.pixels()) >= 0)
        return fail("plg_update_submenu after plg_valid, before plg_init, changed the canvas");

    surface second;
    second.set_pixels(sample_pixels());
    // The order matters: || runs its left side first, so the record of h.main() is given before
    // that of second, and second is the one to be used.
    if (h.init() != 1 || h.init(second) != 1) return fail("plg_init did not return 1");
    // A paint through the first record now faults at once.
    first.protect(false);
    // The note names the situation if the next paint faults, as no verdict can be returned then.
    note_step("after a second plg_init, the first record inaccessible");
    h.paint();
    const auto painted = second.pixels();
    // Whether the paint showed at all is remembered for the end: without it, no fault is no proof
    // that the second context was used.
    const bool drew = first_difference(before, painted) >= 0;
    EXPECT_INTACT(second, "by plg_update_submenu");
    // Twice, as a repeated plg_destroy must do no harm either. The second record stays in place
    // for the paints and taps that follow.
    h.destroy();
    h.destroy();
    note_step("after plg_destroy");
    h.paint();
    const auto hit = find_hit(h);
    if (hit) {
        h.tap(hit->x, hit->y);
        h.paint();
        h.tap(hit->x, hit->y);
    }
    h.paint();
    EXPECT_INTACT(second, "after plg_destroy");
    // Reading the pixels needs the access back. The comparison then shows whether the first canvas
    // was left alone.
    first.protect(true);
    if (first_difference(before, first.pixels()) >= 0)
        return fail("the first context's canvas changed after a second plg_init");
    // second is declared after h and so destroyed before it. Unloading here ends the plug-in while
    // the record it was given still exists.
    h.unload();
    if (!drew)
        return warn("no crash, but plg_update_submenu changes nothing, so the context in use "
                    "cannot be told");
    return pass("no paint before plg_init; the second plg_init's context is used; calls after "
                "plg_destroy are harmless");
}

// --- context-fields ----------------------------------------------------------

result check_context_fields(const check_args& a) {
    host h(a.plugin);
    LOAD_OR_FAIL(h);
    // Bytes 0 to 827 of this record lie in an inaccessible page; the fields
    // start the accessible one. (The main record guards the bytes past the end.)
    constexpr std::size_t tail = PLG_CONTEXT_MIN_SIZE - PLG_CONTEXT_CANVAS_BYTES_OFFSET;
    // Holds just the end of the record, from the byte count on. The plug-in needs nothing before
    // that, and whatever it touches there faults.
    guarded_memory fields(tail, false);
    surface& s = h.main();
    s.set_pixels(sample_pixels());
    const std::int32_t bytes = std::int32_t(s.canvas_size());
    std::uint8_t* pixels = s.canvas();
    // The two fields go where the plug-in looks for them: the byte count at the start of this
    // memory, the pixel pointer at its own offset less that of the byte count. memcpy is used
    // because the pointer may not be aligned.
    std::memcpy(fields.data(), &bytes, sizeof bytes);
    std::memcpy(fields.data() +
                    (PLG_CONTEXT_CANVAS_PIXELS_OFFSET - PLG_CONTEXT_CANVAS_BYTES_OFFSET),
                &pixels, sizeof pixels);
    // Copied once the fields are filled, so that a write that alters this part of the record
    // shows, the two fields included.
    const std::vector<std::uint8_t> expected(fields.data(), fields.data() + tail);
    // The address lies PLG_CONTEXT_CANVAS_BYTES_OFFSET bytes before the accessible memory, so the
    // record's byte 828 is fields.data() and its byte 827 is in the page below. This check itself
    // does not read through the pointer.
    auto* record = reinterpret_cast<host_context*>(fields.data() - PLG_CONTEXT_CANVAS_BYTES_OFFSET);
    h.valid();
    h.init(record);
    note_step("bytes 0 to 827 of the record inaccessible");
    h.paint();
    const auto hit = find_hit(h);
    if (hit) {
        // One tap, a paint and a tap back: the paint with the switch toggled may take another path
        // through the plug-in, and has to keep to the same two fields.
        h.tap(hit->x, hit->y);
        note_step("switch toggled, bytes 0 to 827 of the record inaccessible");
        h.paint();
        h.tap(hit->x, hit->y);
    }
    h.paint();
    if (!std::equal(expected.begin(), expected.end(), fields.data()))
        return fail("the plug-in wrote into the context record");
    // Looks past the record's end, where a stray write may land in the same page and so not fault.
    if (!fields.slack_intact()) return fail("memory past the context record changed");
    // Gives the plug-in the main record again. fields is declared after h and destroyed first, and
    // the plug-in must not be left with its address.
    h.init();
    h.paint();
    EXPECT_INTACT(h.main(), "by plg_update_submenu");
    return pass("touches no byte of the context record before offset 828 or past its end");
}

// --- bounds ------------------------------------------------------------------

result check_bounds(const check_args& a) {
    host h(a.plugin);
    LOAD_OR_FAIL(h);
    h.valid();
    h.init();
    const auto hit = find_hit(h);
    // Lengths: the edges, evenly spread ones, and those around what a full
    // paint changes in either state of the switch.
    std::set<std::size_t> lengths{0,   1,          2,          3,        4,        719, 720,
                                  721, full - 721, full - 720, full - 3, full - 1, full};
    // Adds 23 lengths, k = 12 being half the canvas. The set drops duplicates and goes through the
    // lengths in ascending order.
    for (std::size_t k = 1; k < 24; ++k) lengths.insert(full * k / 24);
    note_step("full-length paints, to see what a paint changes");
    // Without a point that hits there is no switch to flip, and one state is enough.
    for (int state = 0; state < (hit ? 2 : 1); ++state) {
        if (state == 1) h.tap(hit->x, hit->y);
        const auto painted = h.paint_from(sample_pixels());
        // The first and last byte that a full paint changes. Both stay -1 if it changes nothing,
        // and then no lengths are added.
        long lo = -1, hi = -1;
        for (std::size_t i = 0; i < full; ++i)
            if (painted[i] != sample_pixels()[i]) {
                if (lo < 0) lo = long(i);
                hi = long(i);
            }
        // Cuts the paint off just before, at and just after its edges and in its middle. For lo =
        // 3000 this adds 2997, 2999, 3000, 3001, 3002, 3003 and 3360; values outside 0 to full are
        // dropped.
        if (lo >= 0)
            for (long d : {-3L, -1L, 0L, 1L, 2L, 3L, 360L})
                for (long edge : {lo, hi, (lo + hi) / 2})
                    if (edge + d >= 0 && std::size_t(edge + d) <= full)
                        lengths.insert(std::size_t(edge + d));
        // Flips the switch back, so that the next loop starts from the same state as this one.
        if (state == 1) h.tap(hit->x, hit->y);
    }

    int paints = 0;
    for (int state = 0; state < (hit ? 2 : 1); ++state) {
        if (state == 1) h.tap(hit->x, hit->y);
        const std::string sw = state == 0 ? "" : ", switch toggled";
        for (const std::size_t n : lengths) {
            // The full canvas with a shorter length: nothing at or past n changes.
            surface& s = h.main();
            // Fresh pixels for each length, so that a difference found below comes from this one
            // paint.
            s.set_pixels(sample_pixels());
            // The record says n while the memory behind it is the full canvas, so a write past n
            // shows as a changed byte, with its position, and not as a fault.
            s.set_length(std::int32_t(n));
            // The round before left the plug-in with the record of exact, which is gone by now. It
            // has to get the main one before it paints.
            h.init();
            note_step("canvas_bytes " + str(long(n)) + sw);
            h.paint();
            ++paints;
            // Compares from byte n on; what changes below n is the plug-in's own business. With n
            // = full nothing is left to compare.
            const long at = first_difference(sample_pixels(), s.pixels(), n);
            if (at >= 0)
                return fail("with canvas_bytes " + str(long(n)) + sw + ", byte " + str(at) +
                            " changed");
            EXPECT_INTACT(s, "with canvas_bytes " + str(long(n)) + sw);
            // A canvas of just n bytes against a guard page: reading or
            // writing past it faults.
            surface exact(true, n);
            // This second paint finds reads past n as well, which the comparison above cannot see.
            // exact lives to the end of this round, so a plg_init with another record must come
            // before the next paint.
            exact.set_pixels(sample_pixels());
            h.init(exact);
            note_step("a canvas of exactly " + str(long(n)) + " bytes against a guard page" + sw);
            h.paint();
            ++paints;
            EXPECT_INTACT(exact, "with a canvas of " + str(long(n)) + " bytes" + sw);
        }
        // The canvas's start against the lower guard page: an underrun faults.
        surface low(false);
        low.set_pixels(sample_pixels());
        // Also replaces the record of the last exact, which was destroyed when the loop ended.
        h.init(low);
        note_step("the canvas against the lower guard page" + sw);
        h.paint();
        ++paints;
        EXPECT_INTACT(low, "with the canvas against the lower guard page" + sw);
        // Back to the main record while low still exists, so that the tap below and the next state
        // do not work with a surface that is gone.
        h.init();
        if (state == 1) h.tap(hit->x, hit->y);
    }
    // The number of paints is two for each length and one for low, in each state: with 100 lengths
    // and a switch that is 402.
    return pass(str(paints) + " paints at " + str(long(lengths.size())) +
                " lengths: nothing at or past canvas_bytes, nor the record, changes");
}

// --- determinism -------------------------------------------------------------

// One instance's run: each input canvas painted in each state of the switch,
// twice from the same pixels with other calls between.
struct run_outcome {
    // One canvas for each state and input, in a fixed order: sample and random as found, then both
    // with the switch toggled. That is four with a hit and two without.
    std::vector<std::vector<std::uint8_t>> canvases;
    // Empty when the run went well. Otherwise the canvases may be incomplete and are not to be
    // compared.
    std::string problem;
};

// Runs one instance from load to unload and records its paints, for check_determinism to hold
// against those of another. toggles tells the caller whether a point that hits was found.
run_outcome determinism_run(const check_args& a, bool& toggles) {
    run_outcome out;
    host h(a.plugin);
    std::string error;
    if (!h.load(error)) {
        out.problem = "cannot load: " + error;
        return out;
    }
    h.valid();
    h.init();
    const auto hit = find_hit(h);
    toggles = hit.has_value();
    // The random canvas comes from the check's seed, so both instances get the same pixels.
    const std::vector<std::uint8_t> inputs[] = {sample_pixels(), random_pixels(a.seed)};
    for (int state = 0; state < (hit ? 2 : 1); ++state) {
        if (state == 1) h.tap(hit->x, hit->y);
        for (int c = 0; c < 2; ++c) {
            const std::string what = std::string(c == 0 ? "the sample canvas" : "a random canvas") +
                                     (state == 0 ? "" : ", switch toggled");
            const auto once = h.paint_from(inputs[c]);
            if (c == 0) {
                // Paints over the result of the paint before, without new pixels: a paint must not
                // depend on whether the button is there already. Done for the sample canvas only.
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
            if (hit) {
                // Two taps at the same point cancel out, so the switch is again as it was for the
                // first paint.
                h.tap(hit->x, hit->y);
                h.tap(hit->x, hit->y);
            }
            // Starts from the same input pixels as once, so what differs comes from something the
            // plug-in remembered.
            const auto again = h.paint_from(inputs[c]);
            if (const long at = first_difference(once, again); at >= 0) {
                out.problem =
                    "painting " + what + " again gives another canvas (byte " + str(at) + ")";
                return out;
            }
            out.canvases.push_back(once);
        }
        // Leaves the switch as it was found, because a plug-in that stores it would otherwise hand
        // its state on to the second instance.
        if (state == 1) h.tap(hit->x, hit->y);
    }
    h.unload();
    return out;
}

// The host of the first instance is a local of determinism_run and gone before the second run
// begins, so the two instances do not exist at the same time.
result check_determinism(const check_args& a) {
    bool toggles = false;
    note_step("first instance");
    const run_outcome one = determinism_run(a, toggles);
    if (!one.problem.empty()) return fail(one.problem);
    note_step("second instance");
    const run_outcome two = determinism_run(a, toggles);
    if (!two.problem.empty()) return fail(two.problem + " (second instance)");
    // The numbers differ when a hit was found in one instance only. The loop below uses one index
    // for both and needs them equal.
    if (one.canvases.size() != two.canvases.size())
        return fail("the second instance behaves differently");
    for (std::size_t i = 0; i < one.canvases.size(); ++i)
        if (const long at = first_difference(one.canvases[i], two.canvases[i]); at >= 0)
            return fail("a second instance paints another canvas (byte " + str(at) + ")");
    return pass("a paint depends only on the canvas and the switch, in one instance and the next" +
                std::string(toggles ? "" : " (no point toggles anything)"));
}

// --- taps --------------------------------------------------------------------

// What the host's store holds, read again only after a write: a read costs,
// and much under Wine, and only a write can change it.
struct store_watch {
    // A reference, so the host must outlive the watch.
    host& h;
    std::optional<std::string> bytes;
    // Differs from a write count of zero or more, so that the first call of now() reads the store.
    int read_at = -1;
    std::optional<std::string> now() {
        // Goes by the host's count of writes: while it stands still, the copy read last is
        // returned.
        if (read_at != h.writes) {
            bytes = h.settings_bytes();
            read_at = h.writes;
        }
        return bytes;
    }
};

result check_taps(const check_args& a) {
    host h(a.plugin);
    LOAD_OR_FAIL(h);
    h.valid();
    h.init();
    const auto found = find_hit(h);
    // Taken before the sweep, to be compared once the number of hits is even.
    const auto stored = h.settings_bytes();
    std::vector<point> hits;
    long taps = 0;
    store_watch store{h, std::nullopt, -1};
    // One tap with its tests: returns an empty string if all is well, otherwise the message, and
    // adds a hit to hits.
    auto tap = [&](std::int32_t x, std::int32_t y) -> std::string {
        // A miss may write, as long as what is stored stays as it was.
        const auto setting = store.now();
        const int gx = h.gx_calls;
        const std::int32_t r = h.tap(x, y);
        ++taps;
        if (r != 0 && r != 2) return "plg_submenu_up" + point_text({x, y}) + " returned " + str(r);
        // The result is tested first, so a hit does not cost a read of the store here.
        if (r == 0 && store.now() != setting)
            return "a tap at " + point_text({x, y}) + " returned 0 but changed a stored setting";
        if (r == 0 && h.gx_calls != gx)
            return "a tap at " + point_text({x, y}) + " returned 0 but called the game input";
        if (r == 2) hits.push_back({x, y});
        return {};
    };
    note_step("plg_submenu_up over a grid around the canvas, then at extreme coordinates");
    h.quiet_taps = true;
    // From just outside the canvas to just past it in steps of three: -4, -1, 2 and so on. A
    // target at least three pixels wide and high cannot fall between the points.
    for (std::int32_t y = -4; y <= PLG_CANVAS_HEIGHT + 4; y += 3)
        for (std::int32_t x = -4; x <= PLG_CANVAS_WIDTH + 4; x += 3)
            if (auto e = tap(x, y); !e.empty()) return fail(e);
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -65536,        -1,
                                     0,         65536,         INT32_MAX - 1, INT32_MAX};
    // Every pair of the eight values, 64 taps. Near INT32_MIN and INT32_MAX, an offset added
    // before the range test would overflow.
    for (std::int32_t x : extremes)
        for (std::int32_t y : extremes)
            if (auto e = tap(x, y); !e.empty()) return fail(e);
    h.quiet_taps = false;
    // An odd number of hits leaves the switch flipped. After 41 hits, a 42nd at the first point
    // found flips it back.
    if (hits.size() % 2 == 1) tap(hits.front().x, hits.front().y);
    // Skipped if there was nothing to compare with before the sweep.
    if (stored && h.settings_bytes() != stored)
        return fail("an even number of hits left another stored setting");
    EXPECT_INTACT(h.main(), "by plg_submenu_up");
    if (!found || hits.empty()) return warn(str(taps) + " taps, all 0: no point hits anything");

    // Two taps at a hit restore the stored setting and the paint.
    const std::size_t step = std::max<std::size_t>(1, hits.size() / 8);
    // Takes a spread of the hits and not all of them: 1040 hits give steps of 130 and 8 points, 20
    // give steps of 2 and 10 points, and with fewer than 16 each is tried.
    for (std::size_t i = 0; i < hits.size(); i += step) {
        const point p = hits[i];
        note_step("two taps at " + point_text(p) + ", with a paint before and after");
        const auto before = h.paint_from(sample_pixels());
        const auto setting = h.settings_bytes();
        // The two declarators are evaluated from left to right, so r1 belongs to the first tap.
        const std::int32_t r1 = h.tap(p.x, p.y), r2 = h.tap(p.x, p.y);
        if (r1 != 2 || r2 != 2)
            return fail("taps at " + point_text(p) + " returned " + str(r1) + " then " + str(r2));
        if (h.settings_bytes() != setting)
            return fail("two taps at " + point_text(p) + " did not restore the stored setting");
        // Catches a state that changes the paint without being in the store, which the comparison
        // above would miss.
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

result check_persistence(const check_args& a) {
    host h(a.plugin);
    // Loads the plug-in and brings it to where it can paint, for the first run and again after
    // each unload. Returns the reason on failure.
    auto start = [&]() -> std::string {
        std::string error;
        if (!h.load(error)) return "cannot load: " + error;
        h.valid();
        h.init();
        return {};
    };
    if (auto e = start(); !e.empty()) return fail(e);
    const auto off = h.paint_from(sample_pixels());
    const auto hit = find_hit(h);
    if (!hit) return warn("no point hits anything: no state to persist");
    h.tap(hit->x, hit->y);
    const auto on = h.paint_from(sample_pixels());
    // The plug-in's own variables go with the module, so from here on the state can come back only
    // from what was stored.
    h.unload();
    // The check sees the switch through the paint alone. If both states look the same there is
    // nothing it could tell apart, hence a warning.
    if (first_difference(off, on) < 0)
        return warn("a hit changes nothing that is painted: no state to persist");
    // Both directions are tried, or a plug-in that comes up switched on regardless would pass:
    // round 0 expects the toggled paint, then taps, and round 1 expects the first one.
    for (int round = 0; round < 2; ++round) {
        const auto& expected = round == 0 ? on : off;
        const auto& other = round == 0 ? off : on;
        const std::string what = round == 0 ? "after a hit" : "after a second hit";
        if (auto e = start(); !e.empty()) return fail(e);
        const auto again = h.paint_from(sample_pixels());
        if (first_difference(expected, again) >= 0) {
            // Looking like the opposite state means that the switch was lost; looking like neither
            // is another fault, and is reported as such.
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

// --- hostile-stores ----------------------------------------------------------

result check_hostile_stores(const check_args& a) {
    std::optional<point> hit;
    // Used unless the probe below finds that the plug-in names a section of its own.
    std::u16string section = u"plugin_daz_uvazivad", entry = u"enable";
    {
        // An ordinary host in its own scope, destroyed before the first hostile one is built. It
        // finds a point that hits and the place where the switch is kept.
        host probe(a.plugin);
        LOAD_OR_FAIL(probe);
        probe.valid();
        hit = find_hit(probe);
        // Where the plug-in keeps its switch, for stores that hold values by name.
        if (!probe.section.empty()) {
            section = probe.section;
            entry = probe.entry;
        }
    }
    std::vector<std::string> skipped;
    for (const hostile_store& s : hostile_stores(a.seed, section, entry)) {
        // A fresh host for each store, so that the state left by one does not reach the next.
        host h(a.plugin);
        // The store has to be in place before the load, since a plug-in may read its settings as
        // early as that. One that cannot be set up here is named in the pass message and does not
        // fail the check.
        if (const std::string why = s.install(h); !why.empty()) {
            skipped.push_back(s.name + ": " + why);
            continue;
        }
        const std::string with = "with a " + s.name + " " + words.store;
        note_step(std::string("a ") + words.store + ": " + s.name);
        LOAD_OR_FAIL(h);
        h.valid();
        h.init();
        h.paint();
        h.tap(-1, -1);
        // For a store that must be kept, asked twice: with false here, before a tap that hits, and
        // with true after such taps and the unload.
        if (s.keep)
            if (const std::string c = s.changed(h, false); !c.empty())
                return fail(c + " " + with +
                            ", by a load, plg_valid, plg_init, a paint and a miss");
        // Uses the point the probe found, so no search is needed under a store that may refuse
        // writes.
        if (hit) {
            h.tap(hit->x, hit->y);
            h.paint();
            h.tap(hit->x, hit->y);
        }
        h.tap(-1, -1);
        h.paint();
        h.destroy();
        h.unload();
        // The main surface belongs to the host, not to the module, so it can still be examined
        // after the unload.
        EXPECT_INTACT(h.main(), with);
        if (s.keep)
            if (const std::string c = s.changed(h, true); !c.empty()) return fail(c + " " + with);
    }
    std::string message = std::string("loads, paints and taps with ") + hostile_stores_summary;
    for (const std::string& s : skipped) message += "; skipped " + s;
    return pass(message);
}

// --- cycles ------------------------------------------------------------------

// The memory the process holds (os::held_bytes), or under AddressSanitizer
// the heap in use: there the mappings grow with the sanitizer's quarantine of
// freed blocks and its shadow and stack records, whatever the plug-in does.
struct memory_measure {
#if defined(PLG_UNDER_ASAN)
    // Goes into the verdict's text, so that the message says which of the two measures was taken.
    static constexpr const char* what = "heap in use";
    static std::size_t now() {
        return __sanitizer_get_current_allocated_bytes();
    }
#else
    static constexpr const char* what = "memory held";
    static std::size_t now() {
        // check_cycles takes a baseline of 0 to mean that this cannot be measured.
        return os::held_bytes();
    }
#endif
};

result check_cycles(const check_args& a) {
    host h(a.plugin);
    // The first 20 cycles are not measured: what the loader and the allocator set up once would
    // otherwise count as growth.
    constexpr int warm_up = 20, cycles = 1000;
    // 262144 bytes, about 262 for each of the 1000 cycles: a steady growth of 300 bytes a cycle is
    // found, while a single larger block is not.
    constexpr std::size_t limit = 256 * 1024;
    const int before = cl_ext_registered_count();
    const std::string what = memory_measure::what;
    std::size_t baseline = 0;
    // Negative numbers are the warm-up. The messages about single cycles count from 1, so i = -20
    // is cycle 1 and i = 0 is cycle 21.
    for (int i = -warm_up; i < cycles; ++i) {
        if (i == 0) baseline = memory_measure::now();
        std::string error;
        if (!h.load(error))
            return fail("cannot load on cycle " + str(i + warm_up + 1) + ": " + error);
        // What a host does with a plug-in it loads: asks, starts it, paints
        // once and passes it a tap that misses.
        h.valid();
        h.init();
        h.paint();
        h.tap(-1, -1);
        h.info();
        h.unload();
        // A module left registered is reported at the cycle where it happens and not as growth
        // later on.
        if (cl_ext_registered_count() != before)
            return fail("still registered after the unload of cycle " + str(i + warm_up + 1));
        // Asked once, after the first measured cycle. If the module is still mapped, later loads
        // would not start it afresh, and the figures would say nothing about loading.
        if (i == 0 && os::library_resident(a.plugin))
            return warn("stays mapped after its unload: cycles cannot be measured");
        // Measures after every tenth cycle, at i = 9, 19 and so on to 999, so the last cycle is
        // covered and the end needs no further test of the limit.
        if (i >= 0 && i % 10 == 9) {
            const std::size_t now = memory_measure::now();
            // The limit is added to the baseline and not the baseline taken from now, as the
            // unsigned difference would wrap if the memory had shrunk.
            if (now >= baseline + limit)
                return fail(what + " grew by " + str(long((now - baseline) / 1024)) + " KiB in " +
                            str(i + 1) + " cycles of load, init, paint, miss and unload");
        }
    }
    const std::size_t end = memory_measure::now();
    if (baseline == 0) return warn(what + " cannot be measured here");
    // Shrinking is reported as 0, and growth in whole KiB rounded down: 10000 bytes become 9.
    const long grown = end > baseline ? long((end - baseline) / 1024) : 0;
    return pass(str(cycles) + " cycles of load, init, paint, miss and unload: " + what +
                " grew by " + str(grown) + " KiB");
}

// --- random-sequences --------------------------------------------------------

result check_random_sequences(const check_args& a) {
    host h(a.plugin);
    LOAD_OR_FAIL(h);
    const auto hit = find_hit(h);
    const info_text first = read_info(h.info());
    if (!first.error.empty()) return fail(first.error);
    // The operations, points and lengths are drawn from this one generator, so the same seed
    // repeats the sequence for the same plug-in.
    rng r(a.seed);
    surface& s = h.main();
    s.set_pixels(sample_pixels());
    // The check's own copy of the record's length, to be changed together with s.set_length.
    std::int32_t length = std::int32_t(full);
    // Set by the first plg_init of the sequence. Until then a paint may not change a single byte.
    // plg_destroy does not reset it.
    bool inited = false;
    std::vector<std::uint8_t> before, after;
    store_watch store{h, std::nullopt, -1};
    constexpr int calls = 10000;
    const std::string of_calls = " of " + str(calls);
    static const char* const names[] = {
        "plg_valid",          "plg_init",       "plg_info",           "plg_destroy",
        "plg_update_submenu", "plg_submenu_up", "host: canvas_bytes", "host: fresh canvas"};
    for (int i = 1; i <= calls; ++i) {
        const std::uint32_t roll = r.below(100);
        // Weights in percent: plg_valid 8, plg_init 6, plg_info 10, plg_destroy 4, paint 24, tap
        // 40, new length 5, fresh canvas 3. A roll of 30 is a paint. The numbers are indices into
        // names and the cases of the switch below.
        const int op = roll < 8    ? 0
                       : roll < 14 ? 1
                       : roll < 24 ? 2
                       : roll < 28 ? 3
                       : roll < 52 ? 4
                       : roll < 92 ? 5
                       : roll < 97 ? 6
                                   : 7;
        std::int32_t x = 0, y = 0;
        if (op == 5) {
            // Four taps in ten go near the known hit, five over the canvas with a margin of 32
            // pixels, and one anywhere in the 32-bit range. Without a hit the first group joins
            // the second.
            const std::uint32_t kind = r.below(10);
            if (kind < 4 && hit) {
                x = hit->x + r.between(-40, 40);
                y = hit->y + r.between(-30, 30);
            } else if (kind < 9) {
                x = r.between(-32, PLG_CANVAS_WIDTH + 32);
                y = r.between(-32, PLG_CANVAS_HEIGHT + 32);
            } else {
                // Keeps the low 32 bits of the random number, so negative and extreme coordinates
                // occur as well.
                x = std::int32_t(std::uint32_t(r.next()));
                y = std::int32_t(std::uint32_t(r.next()));
            }
        }
        const std::string step = "call " + str(i) + of_calls;
        // Noted before the call, so that after a crash or a timeout the parent can still say which
        // call it was.
        note_step(step);
        // Said in full only by a failure: most calls never need it.
        const auto at = [&] {
            return " at " + step + ": " + names[op] + (op == 5 ? point_text({x, y}) : "");
        };
        switch (op) {
        case 0:
            if (const std::int32_t v = h.valid(); v != 3)
                return fail("plg_valid returned " + str(v) + at());
            break;
        case 1:
            if (const std::int32_t v = h.init(); v != 1)
                return fail("plg_init returned " + str(v) + at());
            inited = true;
            break;
        case 2: {
            const char* p = h.info();
            // Only the address is compared here; the text is looked at after every operation, at
            // the end of the loop.
            if (p != first.address) return fail("plg_info returned another address" + at());
            break;
        }
        case 3:
            h.destroy();
            break;
        case 4: {
            // One buffer for the whole run: a fresh one per paint would cost
            // more than the paint.
            before.assign(s.canvas(), s.canvas() + s.canvas_size());
            h.paint();
            after.assign(s.canvas(), s.canvas() + s.canvas_size());
            // Once plg_init was called, the bytes below the length are free to change: with 1000,
            // bytes 0 to 999. Before that the comparison starts at 0 and covers the whole canvas.
            const long changed = first_difference(before, after, inited ? std::size_t(length) : 0);
            if (changed >= 0)
                return fail(
                    (inited ? "byte " + str(changed) + " at or past canvas_bytes " + str(length)
                            : std::string("the canvas, before any plg_init,")) +
                    " changed" + at());
            break;
        }
        case 5: {
            // Read through the watch, so that the many taps that write nothing cost no read of the
            // store.
            const auto setting = store.now();
            const std::int32_t v = h.tap(x, y);
            if (v != 0 && v != 2) return fail("plg_submenu_up returned " + str(v) + at());
            if (v == 0 && store.now() != setting)
                return fail("a miss changed a stored setting" + at());
            break;
        }
        case 6:
            // One time in three the full canvas, otherwise a length from 0 to full, both included.
            length = r.below(3) == 0 ? std::int32_t(full)
                                     : std::int32_t(r.below(std::uint32_t(full) + 1));
            // No plg_init follows, so the next paint has to read the length from the record again;
            // one remembered from plg_init would show as bytes changed past the new end.
            s.set_length(length);
            break;
        case 7:
            s.set_pixels(sample_pixels());
            break;
        }
        // After each operation, not just after paints, so damage is pinned to the call that did
        // it.
        EXPECT_INTACT(s, at());
        // The string was found readable once; it must stay as it was.
        if (std::memcmp(first.address, first.text.c_str(), first.text.size() + 1) != 0)
            return fail("plg_info's string changed" + at());
    }
    return pass(str(calls) + " random calls: results, the record and bytes past canvas_bytes hold");
}

// --- timing ------------------------------------------------------------------

result check_timing(const check_args& a) {
    host h(a.plugin);
    // Started once the host is built, so that its own setting up is not charged to the plug-in.
    // The steady clock does not jump when the system time is set.
    const auto start = std::chrono::steady_clock::now();
    LOAD_OR_FAIL(h);
    h.valid();
    h.init();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char text[96];
    std::snprintf(text, sizeof text, "load + plg_valid + plg_init took %.1f ms (limit 100 ms)", ms);
    // Slowness is only a warning, since the time also depends on the machine and its load.
    return ms <= 100 ? pass(text) : warn(text);
}

} // namespace

const std::vector<check>& checks() {
    // Built on the first call and kept for the life of the process, so pointers to its entries
    // stay valid. The order is that of listing and running. A name also selects the check in the
    // child and must be unique, and up to 16 characters keep the columns aligned. The flag after
    // the summary must be true for a check that uses the seed, as it puts the seed into the
    // message and the JSON file.
    static const std::vector<check> all{
        {"exports", std::string(words.load) + "; the six entry points resolve by name", false,
         check_exports},
        {"symbols", std::string("no other ") + words.symbol + " of the plug-in's own (WARN)", false,
         check_symbols},
        {"registration", "a load registers with the class library, an unload unregisters", false,
         check_registration},
        {"results", "plg_valid 3, plg_init 1, plg_info one address of a short terminated string",
         false, check_results},
        {"call-order",
         "no paint before plg_init; the last plg_init's context; calls after plg_destroy", false,
         check_call_order},
        {"context-fields", "no byte of the context record touched but the two fields", false,
         check_context_fields},
        {"bounds", "nothing at or past canvas_bytes changes, for many lengths; the record never",
         false, check_bounds},
        {"determinism",
         "a paint depends only on the canvas and the switch, in one instance and the next", true,
         check_determinism},
        {"taps", "results 0 or 2; misses change no stored setting; two hits restore; extremes",
         false, check_taps},
        {"persistence", "the switch survives unload and load (WARN without state)", false,
         check_persistence},
        {"hostile-stores",
         std::string("missing, empty, unparseable, huge, read-only ") + words.store + "s", true,
         check_hostile_stores},
        {"cycles",
         "1,000 cycles of load, init, paint, miss, unload: memory grows by less than 256 KiB",
         false, check_cycles},
        {"random-sequences", "10,000 seeded calls under guard pages, results and bounds asserted",
         true, check_random_sequences},
        {"timing", "load + plg_valid + plg_init within 100 ms (WARN only)", false, check_timing},
    };
    return all;
}

} // namespace validate
