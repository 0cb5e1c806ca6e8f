// The plug-in under strain: hostile settings stores, load cycles, random call sequences, load time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "classlib_module.h"
#include "os/os.h"
#include "validator/checks.h"
#include "validator/hostile_stores.h"
#include "validator/info_text.h"
#include "validator/platform_words.h"
#include "validator/rng.h"

namespace validate {

// --- hostile-stores ----------------------------------------------------------

result check_hostile_stores(const check_args& a) {
    std::optional<point> hit;
    // Where the plug-in keeps its switch, for stores that hold values by
    // name: as seen in the calls each store gets below. A plug-in that names
    // no setting there is given one under a name of the validator's own,
    // which it finds or ignores as it would a stranger's.
    std::u16string section = u"validate", entry = u"switch";
    {
        // With no store installed yet, this run finds a point that hits and the names the plug-in
        // asks for. The braces end the harness before the first store goes in.
        harness probe(a);
        if (auto r = load_or_fail(probe)) return *r;
        probe.valid();
        probe.init();
        probe.paint();
        probe.tap(-1, -1);
        hit = find_hit(probe);
        // Section and entry are taken as a pair, so the validator's own two names are never mixed
        // with the plug-in's.
        if (!probe.section.empty()) {
            section = probe.section;
            entry = probe.entry;
        }
    }
    std::vector<std::string> skipped;
    for (const hostile_store& s : hostile_stores(a.seed, section, entry)) {
        harness h(a);
        // A store that cannot be set up is no failure of the plug-in: the reason is kept and ends
        // up in the pass message.
        if (const std::string why = s.install(h); !why.empty()) {
            skipped.push_back(s.name + ": " + why);
            continue;
        }
        const std::string with = "with a " + s.name + " " + words.store;
        h.note().step(std::string("a ") + words.store + ": " + s.name);
        if (auto r = load_or_fail(h)) return *r;
        h.valid();
        h.init();
        h.paint();
        h.tap(-1, -1);
        // Asked before any tap meant to hit, so a change found here comes from calls that should
        // only read. The second comparison, after the hits and the unload, passes true instead.
        if (s.keep)
            if (const std::string c = s.changed(h, false); !c.empty())
                return fail(c + " " + with +
                            ", by a load, plg_valid, plg_init, a paint and a miss");
        // The second tap meets the state the first one left, painted in between. Without a known
        // hit point only misses are tried.
        if (hit) {
            h.tap(hit->x, hit->y);
            h.paint();
            h.tap(hit->x, hit->y);
        }
        h.tap(-1, -1);
        h.paint();
        h.destroy();
        h.unload();
        // Checked after the unload, so that stray writes by plg_destroy or by the unload itself
        // count too.
        if (auto r = intact_or_fail(h.main(), with)) return *r;
        if (s.keep)
            if (const std::string c = s.changed(h, true); !c.empty()) return fail(c + " " + with);
    }
    std::string message = std::string("loads, paints and taps with ") + hostile_stores_summary;
    for (const std::string& s : skipped) message += "; skipped " + s;
    return pass(message);
}

// --- cycles ------------------------------------------------------------------

namespace {

// The memory a load and an unload alone keep, with no call between, in bytes
// a load (averaged over 200 after 10 to warm up); negative when one fails.
double bare_load_cost(harness& h, const memory_gauge& memory) {
    h.note().step("loads and unloads without a call, to tell their cost from the calls'");
    constexpr int warm_up = 10, loads = 200;
    std::size_t baseline = 0;
    for (int i = -warm_up; i < loads; ++i) {
        if (i == 0) baseline = memory.now();
        std::string error;
        if (!h.load(error)) return -1;
        h.unload();
    }
    const std::size_t end = memory.now();
    return end > baseline ? double(end - baseline) / loads : 0;
}

// Growth past the limit in cycles: FAIL, unless a load alone keeps about as
// much, and no more than a static run-time's fixed cost (a PE plug-in's
// carries its own: 32-bit MinGW's thread library keeps some 500 bytes a
// load), when it is WARN and says so.
result grown_past_limit(harness& h, const check_args& a, std::size_t grown, int cycles) {
    const std::string what = a.memory.what;
    const std::string grew = what + " grew by " + str(long(grown / 1024)) + " KiB in " +
                             str(cycles) + " cycles of load, init, paint, miss and unload";
    constexpr double fixed_cost_limit = 2048;
    const double per_cycle = double(grown) / cycles, per_load = bare_load_cost(h, a.memory);
    if (per_load <= 0) return fail(grew);
    const std::string loads_keep = "; a load and an unload without a call keep " +
                                   str(std::lround(per_load)) + " bytes";
    const bool calls_keep = per_cycle - per_load > 256.0 * 1024 / 1000;
    if (calls_keep) return fail(grew + loads_keep);
    // The loads alone keep it: the plug-in's own start-up, or its static
    // run-time's, which an author can mend in the build.
    if (per_load > fixed_cost_limit)
        return fail(grew + loads_keep + ", the calls nothing: what the plug-in's static "
                    "initialisers or its static run-time take at load and never give back (on "
                    "PE, libstdc++'s emergency pool for exceptions, which a build by "
                    "plg_add_plugin frees at unload through __gnu_cxx::__freeres)");
    return warn(grew + loads_keep + " of it, the calls nothing: a fixed cost of each load (a static "
                "run-time's, or the plug-in's static initialisers')");
}

} // namespace

result check_cycles(const check_args& a) {
    harness h(a);
    constexpr int warm_up = 20, cycles = 1000;
    constexpr std::size_t limit = 256 * 1024;
    const int before = cl_ext_registered_count();
    const std::string what = a.memory.what;
    std::size_t baseline = 0;
    for (int i = -warm_up; i < cycles; ++i) {
        if (i == 0) baseline = a.memory.now();
        std::string error;
        if (!h.load(error))
            return fail("cannot load on cycle " + str(i + warm_up + 1) + ": " + error);
        // What the host application does with a plug-in it loads: asks,
        // starts it, paints once and passes it a tap that misses.
        h.valid();
        h.init();
        h.paint();
        h.tap(-1, -1);
        h.info();
        h.unload();
        if (cl_ext_registered_count() != before)
            return fail("still registered after the unload of cycle " + str(i + warm_up + 1));
        if (i == 0 && os::library_resident(a.plugin))
            return warn("stays mapped after its unload: cycles cannot be measured");
        if (i >= 0 && i % 10 == 9) {
            const std::size_t now = a.memory.now();
            if (now >= baseline + limit) return grown_past_limit(h, a, now - baseline, i + 1);
        }
    }
    const std::size_t end = a.memory.now();
    if (baseline == 0) return warn(what + " cannot be measured here");
    const long grown = end > baseline ? long((end - baseline) / 1024) : 0;
    return pass(str(cycles) + " cycles of load, init, paint, miss and unload: " + what +
                " grew by " + str(grown) + " KiB");
}

// --- random-sequences --------------------------------------------------------

namespace {

// The first byte at which now differs from was (as many bytes), counted from
// offset, or -1.
long first_change(const std::vector<std::uint8_t>& was, const std::uint8_t* now, std::size_t offset) {
    if (was.empty() || std::memcmp(was.data(), now, was.size()) == 0) return -1;
    std::size_t i = 0;
    while (was[i] == now[i]) ++i;
    return long(offset + i);
}

// Operations 0 to 5 are the entry points in the table's order; then the
// two changes a host application may make between calls.
constexpr int op_tap = 5, op_canvas_bytes = 6, op_fresh_canvas = 7;

std::string op_name(int op) {
    if (op < int(host::entry_point_count)) return host::entry_point_name(host::entry_point(op));
    return op == op_canvas_bytes ? "host: canvas_bytes" : "host: fresh canvas";
}

// The next operation, most often taps and paints.
int next_op(rng& r) {
    const std::uint32_t roll = r.below(100);
    return roll < 8    ? 0
           : roll < 14 ? 1
           : roll < 24 ? 2
           : roll < 28 ? 3
           : roll < 52 ? 4
           : roll < 92 ? op_tap
           : roll < 97 ? op_canvas_bytes
                       : op_fresh_canvas;
}

// Where a tap goes: near the button, when one was found; over the canvas
// and a margin round it; or anywhere at all.
point next_tap(rng& r, const std::optional<point>& hit) {
    const std::uint32_t kind = r.below(10);
    if (kind < 4 && hit) {
        const std::int32_t x = hit->x + r.between(-40, 40);
        return {x, hit->y + r.between(-30, 30)};
    }
    if (kind < 9) {
        const std::int32_t x = r.between(-32, PLG_CANVAS_WIDTH + 32);
        return {x, r.between(-32, PLG_CANVAS_HEIGHT + 32)};
    }
    const std::int32_t x = std::int32_t(std::uint32_t(r.next()));
    return {x, std::int32_t(std::uint32_t(r.next()))};
}

// The random calls' state between calls, and each call with what must hold
// after it.
class random_calls {
  public:
    random_calls(harness& h, const info_text& first, rng& r)
        : h_(h), s_(h.main()), first_(first), r_(r), store_{h, std::nullopt, -1} {}

    // The call op (a tap at p), checked; a failure, said with at(), when
    // what it returns or changes breaks the rules.
    template <class At> std::optional<result> make(int op, point p, const At& at) {
        switch (op) {
        case 0:
            if (const std::int32_t v = h_.valid(); v != 3)
                return fail(wrong_result("plg_valid()", v, at(), valid_rule));
            break;
        case 1:
            if (const std::int32_t v = h_.init(); v != 1)
                return fail(wrong_result("plg_init(context)", v, at(), init_rule));
            inited_ = true;
            break;
        case 2:
            if (h_.info() != first_.address) return fail("plg_info returned another address" + at());
            break;
        case 3:
            h_.destroy();
            break;
        case 4:
            return paint(at());
        case op_tap:
            return tap(p, at);
        case op_canvas_bytes:
            length_ = r_.below(3) == 0 ? std::int32_t(full)
                                       : std::int32_t(r_.below(std::uint32_t(full) + 1));
            s_.set_length(length_);
            break;
        case op_fresh_canvas:
            s_.set_pixels(sample_pixels());
            break;
        }
        return std::nullopt;
    }

  private:
    std::optional<result> paint(const std::string& at) {
        // Only what the paint must leave as it was is kept, in one buffer
        // for the whole run, and compared with the canvas itself: from
        // canvas_bytes on once plg_init ran, all of it before. (Copies of
        // the whole canvas cost more than the paint, under qemu's watch of
        // every load and store several times more.)
        const std::size_t from = inited_ ? std::min(std::size_t(length_), s_.canvas_size()) : 0;
        kept_.assign(s_.canvas() + from, s_.canvas() + s_.canvas_size());
        h_.paint();
        const long changed = first_change(kept_, s_.canvas() + from, from);
        if (changed < 0) return std::nullopt;
        return fail((inited_ ? "with canvas_bytes " + str(length_) + ", " +
                                   past_length_text(changed, length_)
                             : std::string("the canvas changed before any plg_init")) +
                    at);
    }

    template <class At> std::optional<result> tap(point p, const At& at) {
        const auto setting = store_.now();
        const std::int32_t v = h_.tap(p.x, p.y);
        if (v != 0 && v != 2)
            return fail(wrong_result("plg_submenu_up" + point_text(p), v, at(), tap_rule));
        if (v == 0 && store_.now() != setting) return fail("a miss changed a stored setting" + at());
        return std::nullopt;
    }

    harness& h_;
    surface& s_;
    const info_text& first_;
    rng& r_;
    store_watch store_;
    std::int32_t length_ = std::int32_t(full);
    bool inited_ = false;
    std::vector<std::uint8_t> kept_;
};

} // namespace

result check_random_sequences(const check_args& a) {
    harness h(a);
    if (auto r = load_or_fail(h)) return *r;
    const auto hit = find_hit(h);
    const info_text first = read_info(h.info());
    if (!first.error.empty()) return fail(first.error);
    rng r(a.seed);
    h.main().set_pixels(sample_pixels());
    random_calls calls_made(h, first, r);
    constexpr int calls = 10000;
    const std::string of_calls = " of " + str(calls);
    for (int i = 1; i <= calls; ++i) {
        const int op = next_op(r);
        const point p = op == op_tap ? next_tap(r, hit) : point{0, 0};
        const std::string step = "call " + str(i) + of_calls;
        h.note().step(step);
        // Said in full only by a failure: most calls never need it.
        const auto at = [&] {
            return " at " + step + ": " + op_name(op) + (op == op_tap ? point_text(p) : "");
        };
        if (auto failed = calls_made.make(op, p, at)) return *failed;
        if (auto failed = intact_or_fail(h.main(), at())) return *failed;
        // The string was found readable once; it must stay as it was.
        if (std::memcmp(first.address, first.text.c_str(), first.text.size() + 1) != 0)
            return fail("plg_info's string changed" + at());
    }
    return pass(str(calls) + " random calls: results, the record and bytes past canvas_bytes hold");
}

// --- timing ------------------------------------------------------------------

result check_timing(const check_args& a) {
    harness h(a);
    // The clock starts once the harness exists, so building it is not counted.
    const auto start = std::chrono::steady_clock::now();
    if (auto r = load_or_fail(h)) return *r;
    h.valid();
    h.init();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char text[96];
    std::snprintf(text, sizeof text, "load + plg_valid + plg_init took %.1f ms (limit 100 ms)", ms);
    // Judged on the unrounded time: 100.04 ms prints as 100.0 and still warns.
    return ms <= 100 ? pass(text) : warn(text);
}

} // namespace validate
