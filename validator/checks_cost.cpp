// The device's cost: an ARM plug-in's paint, before and after a hit, and the
// hit itself, in instructions and in the cycles of the StrongARM model that
// the device watch runs (validator/qemu/), with the functions that take the
// most. Only where plghost runs the child under qemu-arm with the watch.
#include <cstdio>

#include "validator/checks.h"
#include "validator/device_watch.h"
#include "validator/qemu/marks.h"
#include "validator/qemu/sa1110_model.h"

namespace validate {

namespace {

// A paint's budget: the host answers a tap within a display frame (about
// 16 ms at 60 Hz) with its own drawing beside the plug-in's; an eighth of it.
constexpr double paint_budget_ms = 2.0;
constexpr std::size_t top_functions = 3;

std::string thousands(std::uint64_t v) {
    char text[32];
    if (v >= 10000000)
        std::snprintf(text, sizeof text, "%.2f M", double(v) / 1e6);
    else if (v >= 10000)
        std::snprintf(text, sizeof text, "%.1f K", double(v) / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    return text;
}

double microseconds(std::uint64_t cycles) {
    return double(cycles) / sa1110::clock_mhz;
}

std::string ms_text(std::uint64_t cycles) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", microseconds(cycles) / 1000);
    return text;
}

template <class F>
void measured(bool cold, F&& call) {
    if (cold)
        device_marks::region_begin_cold();
    else
        device_marks::region_begin();
    call();
    device_marks::region_end();
}

// "23280 instructions, 43.4 K cycles warm (48.4 K cold), 0.21 ms"
std::string paint_text(const device_watch::region& cold, const device_watch::region& warm) {
    return str((long long)warm.figures.at("insns")) + " instructions, " +
           thousands(warm.figures.at("cycles")) + " cycles warm (" +
           thousands(cold.figures.at("cycles")) + " cold), " + ms_text(warm.figures.at("cycles"));
}

std::string top_text(const device_watch::region& r) {
    const std::uint64_t total = r.figures.at("cycles");
    std::string text;
    for (std::size_t i = 0; i < r.functions.size() && i < top_functions; ++i) {
        const auto& [name, cycles] = r.functions[i];
        const long long percent = total ? (long long)(cycles * 100 / total) : 0;
        if (percent == 0) break;
        text += (i ? ", " : "") + name + " " + str(percent) + " %";
    }
    return text;
}

} // namespace

result check_cost(const check_args& a) {
    if (!device_watch::modelled())
        return skip("needs an ARM plghost under qemu-arm with its device watch (qemu's plug-in "
                    "support)");
    // No notes: the report channel's writes would be counted with the calls.
    check_args quiet = a;
    quiet.note = notes(false);
    harness h(quiet);
    if (auto r = start_or_fail(h)) return *r;
    h.main().set_pixels(sample_pixels());
    const std::optional<point> hit = find_hit(h);
    h.main().set_pixels(sample_pixels());
    measured(true, [&] { h.paint(); });
    measured(false, [&] { h.paint(); });
    if (hit) {
        measured(true, [&] { h.tap(hit->x, hit->y, false); });
        measured(true, [&] { h.paint(); });
        measured(false, [&] { h.paint(); });
        h.tap(hit->x, hit->y, false);
    }
    const std::vector<device_watch::region> r = device_watch::regions();
    if (r.size() != (hit ? 5u : 2u))
        return warn("the device watch counted " + str((long long)r.size()) + " regions of " +
                    (hit ? "5" : "2"));
    std::string message = "on the " + std::string(sa1110::sa1110_core.name) + " model at " +
                          str(sa1110::clock_mhz) + " MHz: paint " + paint_text(r[0], r[1]);
    std::uint64_t slowest = r[1].figures.at("cycles");
    const device_watch::region* slowest_paint = &r[1];
    if (hit) {
        message += "; the hit at " + point_text(*hit) + " " +
                   str((long long)r[2].figures.at("insns")) + " instructions, " +
                   thousands(r[2].figures.at("cycles")) + " cycles cold, " +
                   ms_text(r[2].figures.at("cycles")) + "; the paint after it " +
                   paint_text(r[3], r[4]);
        if (r[4].figures.at("cycles") > slowest) {
            slowest = r[4].figures.at("cycles");
            slowest_paint = &r[4];
        }
    } else {
        message += "; no tap hits";
    }
    message += "; most cycles of the slower paint: " + top_text(*slowest_paint);
    if (!r[0].figures.count("rs_known") || r[0].figures.at("rs_known") == 0)
        message += " (multiplies counted at their longest: the watch did not find the registers)";
    const double ms = microseconds(slowest) / 1000;
    if (ms > paint_budget_ms) {
        char over[96];
        std::snprintf(over, sizeof over, "a paint takes %.1f ms on the device, over its budget of %.0f ms: ",
                      ms, paint_budget_ms);
        return warn(over + message);
    }
    return pass(message);
}

} // namespace validate
