// The device benchmark's guest program, run under qemu-arm with the device
// watch (validator/qemu/device_watch.cpp, its cycle model on): each entry
// point of the plug-in and each raster operation, and beside each operation
// its plain -O2 loop as first written and in its fair form, between the
// watch's marks (validator/qemu/marks.h). The paints and the operations run
// twice: first with the model's caches empty (cold), then at once again
// (warm; an operation's source is not its destination, so the second run
// does the same work). For each region, in the order they run, stdout gets
// one line "<name> <bytes> cold|warm" (bytes: what the region's loop walks,
// 0 for an entry point); the watch writes the counts in the same order.
//
//   device_driver PLUGIN SETTINGS-FILE
#include "raster/canvas.h"
#include "classlib_app.h"
#include "plain_loops.h"
#include "plg.h"
#include "validator/qemu/marks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using u8 = std::uint8_t;
using i32 = std::int32_t;

constexpr i32 width = PLG_CANVAS_WIDTH, height = PLG_CANVAS_HEIGHT;
constexpr i32 bytes = PLG_CANVAS_BYTES;

u8 canvas[bytes];
u8 other[bytes];
alignas(8) u8 context[PLG_CONTEXT_MIN_SIZE];

// The same pixels before every region, from a fixed seed.
void fill(u8* p, std::uint32_t seed) {
    std::uint32_t x = seed;
    for (i32 i = 0; i < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        p[i] = u8(x >> 24);
    }
}

void region_line(const char* name, long walked, bool cold) {
    std::printf("%s %ld %s\n", name, walked, cold ? "cold" : "warm");
}

void begin(bool cold) {
    if (cold)
        device_marks::region_begin_cold();
    else
        device_marks::region_begin();
}

struct scene {
    const char* name;
    i32 x, y, w, h, src_x, src_y;
    bool one_buffer; // the source in the destination's canvas
};
// The whole canvas from another, and the button's 50 x 20 from its artwork in
// the same canvas, as the plug-in paints it.
constexpr scene scenes[] = {
    {"full", 0, 0, width, height, 0, 0, false},
    {"50x20", 180, 820, 50, 20, 150, 240, true},
};

enum class raster_op { rop, blend, grey };

struct operation {
    std::string name;
    raster_op kind;
    std::uint32_t code;
    i32 mode;
};

plain_rows rows_of(const scene& sc, u8* d, const u8* s) {
    auto at = [](i32 x, i32 y) { return std::ptrdiff_t(x + width * (height - 1 - y)) * 3; };
    // Bottom-up: the rectangle's bottom row is the lowest in memory.
    const i32 bottom = sc.y + sc.h - 1, src_bottom = sc.src_y + sc.h - 1;
    return {d + at(sc.x, bottom),
            s + at(sc.src_x, src_bottom),
            width * 3,
            width * 3,
            std::size_t(sc.w) * 3,
            std::size_t(sc.h)};
}

// The entry points the regions call.
struct entry_points {
    plg_valid_fn valid;
    plg_init_fn init;
    plg_update_submenu_fn paint;
    plg_submenu_up_fn tap;
};

// The settings at settings_file and the plug-in at path, its entry points
// into e; false after a line of why not.
bool load(const char* path, const char* settings_file, entry_points& e) {
    if (!cl_app_install_keyfile(settings_file)) {
        std::fprintf(stderr, "device_driver: cannot use %s for the settings\n", settings_file);
        return false;
    }
    void* plugin = dlopen(path, RTLD_NOW);
    if (!plugin) {
        std::fprintf(stderr, "device_driver: cannot load %s: %s\n", path, dlerror());
        return false;
    }
    e.valid = reinterpret_cast<plg_valid_fn>(dlsym(plugin, "plg_valid"));
    e.init = reinterpret_cast<plg_init_fn>(dlsym(plugin, "plg_init"));
    e.paint = reinterpret_cast<plg_update_submenu_fn>(dlsym(plugin, "plg_update_submenu"));
    e.tap = reinterpret_cast<plg_submenu_up_fn>(dlsym(plugin, "plg_submenu_up"));
    if (!e.valid || !e.init || !e.paint || !e.tap) {
        std::fprintf(stderr, "device_driver: %s lacks an entry point\n", path);
        return false;
    }
    return true;
}

// The counter's own check: one word load from an odd address, which the
// report expects to see counted as the only misaligned access.
void probe_misaligned() {
    alignas(4) static volatile u8 word[8];
    unsigned loaded = 0;
    device_marks::region_begin();
    __asm__ volatile("ldr %0, [%1]" : "=r"(loaded) : "r"(word + 1) : "memory");
    device_marks::region_end();
    region_line("probe-misaligned", 0, false);
    std::fprintf(stderr, "device_driver: probe %u\n", loaded);
}

// The entry points' regions, on the context record of the canvas; what they
// returned, added up.
int entry_regions(const entry_points& e) {
    const std::int32_t canvas_bytes = bytes;
    const u8* canvas_address = canvas;
    std::memcpy(context + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &canvas_bytes, sizeof canvas_bytes);
    std::memcpy(context + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &canvas_address, sizeof canvas_address);
    int results = 0;
    auto entry = [&](const char* name, bool cold, auto&& call) {
        begin(cold);
        results += int(call());
        device_marks::region_end();
        region_line(name, 0, cold);
    };
    // A paint as a host repaints: cold once, then warm.
    auto paint_twice = [&](const char* name) {
        for (const bool cold : {true, false}) entry(name, cold, [&] { return (e.paint(), 0); });
    };
    entry("plg_valid", true, [&] { return e.valid(); });
    entry("plg_init", true, [&] { return e.init(reinterpret_cast<host_context*>(context)); });
    paint_twice("paint-off");
    entry("tap-on-button-on", true, [&] { return e.tap(200, 100); });
    paint_twice("paint-on");
    entry("tap-on-button-off", true, [&] { return e.tap(200, 100); });
    entry("tap-off-button", true, [&] { return e.tap(10, 10); });
    return results;
}

// Every raster operation, by the library's names with hyphens: region names
// are words of the budget files.
std::vector<operation> operations() {
    std::vector<operation> ops;
    auto region_name = [](const char* name) {
        std::string n = name;
        std::replace(n.begin(), n.end(), '_', '-');
        return n;
    };
    for (const raster_op_row& row : rop_table)
        ops.push_back({region_name(row.name), raster_op::rop, row.value, 0});
    for (const raster_op_row& row : blend_table)
        ops.push_back({region_name(row.name), raster_op::blend, 0, i32(row.value)});
    ops.push_back({"grey", raster_op::grey, 0, 0});
    return ops;
}

// The library's operation op on the scene, from s.
void library_call(const scene& sc, const operation& op, const u8* s) {
    if (op.kind == raster_op::rop)
        canvas_copy_rop(canvas, width, height, sc.x, sc.y, sc.w, sc.h, s, width, height, sc.src_x,
                        sc.src_y, op.code, bytes, bytes);
    else if (op.kind == raster_op::blend)
        canvas_blend(canvas, width, height, sc.x, sc.y, sc.w, sc.h, s, width, height, sc.src_x,
                     sc.src_y, op.mode, bytes, bytes);
    else
        canvas_grey(canvas, width, height, sc.x, sc.y, sc.w, sc.h, bytes);
}

// One operation's regions on one scene: the library's, the plain loop's and
// the fair one's, each cold then warm; checksum goes on with what they left.
unsigned operation_regions(const scene& sc, const operation& op, unsigned checksum) {
    const long walked = long(sc.w) * sc.h * 3;
    u8* s = sc.one_buffer ? canvas : other;
    static const char* const variants[] = {"raster", "plain", "fair"};
    char name[96];
    for (int variant = 0; variant < 3; ++variant) {
        fill(canvas, 1);
        fill(other, 2);
        const bool fair = variant == 2;
        const plain_fn loop = op.kind == raster_op::rop     ? plain_rop(op.code, fair)
                              : op.kind == raster_op::blend ? plain_blend(op.mode, fair)
                                                            : plain_grey(fair);
        const plain_rows rows = rows_of(sc, canvas, s);
        std::snprintf(name, sizeof name, "%s/%s/%s", variants[variant], op.name.c_str(), sc.name);
        for (const bool cold : {true, false}) {
            begin(cold);
            if (variant > 0)
                loop(rows);
            else
                library_call(sc, op, s);
            device_marks::region_end();
            region_line(name, walked, cold);
        }
        checksum = checksum * 31 + canvas[bytes / 2] + canvas[bytes - 1];
    }
    return checksum;
}

// The regions after the load: the entry points, then every operation; e is
// a copy, on the stack the regions run on.
[[gnu::noinline]] void run_regions(const entry_points e) {
    fill(canvas, 1);
    probe_misaligned();
    const int results = entry_regions(e);
    unsigned checksum = 0;
    const std::vector<operation> ops = operations();
    for (const scene& sc : scenes)
        for (const operation& op : ops) checksum = operation_regions(sc, op, checksum);
    // Nothing of the work is dead: the results reach the output.
    std::fprintf(stderr, "device_driver: results %d, checksum %u\n", results, checksum);
}

// The model's cache sets are picked by address bits 5 to 7. Above main's
// frame lie the strings of the command line and the environment, whose
// length moves the stack from one machine or folder to the next: the
// regions run on a stack moved down to the next multiple of that span, so
// that the same frames fall in the same sets wherever the driver starts.
constexpr std::uintptr_t cache_set_span = 256;

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: device_driver PLUGIN SETTINGS-FILE\n");
        return 2;
    }
    entry_points e{};
    if (!load(argv[1], argv[2], e)) return 1;
    char here;
    void* pad = __builtin_alloca(reinterpret_cast<std::uintptr_t>(&here) % cache_set_span + 8);
    asm volatile("" : : "r"(pad) : "memory");
    run_regions(e);
    return 0;
}
