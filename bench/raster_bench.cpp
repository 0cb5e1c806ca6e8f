// Speed of the raster operations, each beside four yardsticks measured in the
// same run: the plain reference model; the 2R1W kernel, d[i] += s[i] over the
// same rows, compiled for this machine (the limit for a pass that reads two
// streams and writes one, as every operation here does); memcpy of the same
// bytes (one stream read, one written); and, when built with OpenCV, its
// nearest equivalent on CV_8UC3 Mats over the very same buffers.
//
// Three scenes: (a) a whole 240 x 1050 canvas, the host's size; (b) a whole
// 2048 x 2048 buffer, larger than the caches close to the core; (c) a 50 x 20
// rectangle inside a 240 x 1050 canvas, copied from another part of the same
// canvas, the way the plug-in draws its button.
//
// Besides, calls that do nothing (an empty rectangle, one that misses the
// buffers) are timed on their own: their cost is the call's fixed overhead.
//
// After the usual console lines the run prints a Markdown table of times and
// ratios, and checks the speed goals against it.
#include "raster/canvas.h"
#include "kernel_2r1w.h"
#include "raster_call.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#ifdef PLG_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using u8 = std::uint8_t;
using i32 = std::int32_t;

// --- Scenes -------------------------------------------------------------------------

struct scene {
    const char* key;
    const char* label;
    i32 width, height;
    i32 x, y, w, h;   // destination rectangle
    i32 src_x, src_y; // source rectangle
    bool one_buffer;  // source and destination in the same canvas
};

// In (c) the destination's memory rows are 210..229 and the source's 790..809:
// one buffer, no overlap, as in the plug-in's own calls.
constexpr scene scenes[] = {
    {"a", "(a) 240×1050 whole", 240, 1050, 0, 0, 240, 1050, 0, 0, false},
    {"b", "(b) 2048×2048 whole", 2048, 2048, 0, 0, 2048, 2048, 0, 0, false},
    {"c", "(c) 50×20 in 240×1050", 240, 1050, 180, 820, 50, 20, 150, 240, true},
};
constexpr int scene_count = int(std::size(scenes));

// --- Operations ---------------------------------------------------------------------

// The kinds of call that raster_call.h describes and dispatches.
using family = raster_test::op;

// Which speed goal an operation is held to, besides "no slower than OpenCV":
// the per-byte codes and modes, the modes that divide by 255, and the two
// that work on whole pixels (white key, grey).
enum class goal { per_byte, div255, per_pixel };

struct op {
    family fam;
    std::uint32_t code; // raster-operation code or blend mode
    goal target;
    const char* opencv; // what the OpenCV row runs
    std::string name = name_of(fam, code);

    // "rop srccopy", "blend multiply", "grey": the family and the library's
    // name of the code or mode.
    static std::string name_of(family fam, std::uint32_t code) {
        if (fam == family::grey) return "grey";
        const bool rop = fam == family::rop;
        for (const raster_op_row& row : rop ? std::span<const raster_op_row>(rop_table) : std::span<const raster_op_row>(blend_table))
            if (row.value == code) return std::string(rop ? "rop " : "blend ") + row.name;
        return "unlisted";
    }
};

const op ops[] = {
    {family::rop, rop_srccopy, goal::per_byte, "copyTo"},
    {family::rop, rop_notsrccopy, goal::per_byte, "bitwise_not"},
    {family::rop, rop_srcand, goal::per_byte, "bitwise_and"},
    {family::rop, rop_srcpaint, goal::per_byte, "bitwise_or"},
    {family::blend, blend_lighten, goal::per_byte, "max"},
    {family::blend, blend_darken, goal::per_byte, "min"},
    {family::blend, blend_and, goal::per_byte, "bitwise_and"},
    {family::blend, blend_or, goal::per_byte, "bitwise_or"},
    {family::blend, blend_add, goal::per_byte, "add (saturating)"},
    {family::blend, blend_subtract, goal::per_byte, "subtract (saturating)"},
    {family::blend, blend_multiply, goal::div255, "multiply, scale 1/255"},
    {family::blend, blend_add_product, goal::div255, "multiply 1/255 to scratch, then add"},
    {family::blend, blend_subtract_product, goal::div255, "multiply 1/255 to scratch, then subtract"},
    {family::blend, blend_white_key, goal::per_pixel, "inRange on white, bitwise_not of the mask, masked copyTo"},
    {family::blend, blend_screen_inverted, goal::div255, "bitwise_not of both, multiply 1/255, add"},
    {family::blend, blend_screen, goal::div255, "bitwise_not of dst, multiply by src 1/255, add"},
    {family::grey, 0, goal::per_pixel,
     "the faster of transform (3×3 of 1/3) and cvtColor to grey and back"},
};
constexpr int op_count = int(std::size(ops));

// Every code and mode of the library is benchmarked, each once.
bool every_operation_listed() {
    auto once = [](family fam, const raster_op_row& row) {
        return std::count_if(std::begin(ops), std::end(ops),
                             [&](const op& o) { return o.fam == fam && o.code == row.value; }) == 1;
    };
    for (const raster_op_row& row : rop_table)
        if (!once(family::rop, row)) return false;
    for (const raster_op_row& row : blend_table)
        if (!once(family::blend, row)) return false;
    return true;
}

std::string key_of(int op_index, int scene_index, const char* what) {
    std::string k = ops[op_index].name;
    std::replace(k.begin(), k.end(), ' ', '_');
    return k + "/" + scenes[scene_index].key + "/" + what;
}

// --- Buffers ------------------------------------------------------------------------

// The canvases of one scene. The destination starts as noise; the source is
// noise broken by runs of white pixels of random length, so that white key
// takes both of its branches in a pattern no predictor learns.
struct buffers {
    std::vector<u8> dst_store, src_store, pristine;
    u8* dst = nullptr;
    const u8* src = nullptr;
    i32 bytes = 0;

    explicit buffers(const scene& sc) {
        const std::size_t n = std::size_t(sc.width) * std::size_t(sc.height) * 3;
        bytes = i32(n);
        raster_test::rng g{0x5eed0000u + std::uint64_t(sc.width)};
        pristine.resize(n);
        for (auto& v : pristine) v = u8(g.next());
        std::vector<u8> source(n);
        for (std::size_t p = 0; p < n / 3;) {
            const std::uint64_t r = g.next();
            const std::size_t run = 1 + (r & 31);
            const bool white = (r >> 8) & 1;
            for (std::size_t k = 0; k < run && p < n / 3; ++k, ++p) {
                for (std::size_t c = 0; c < 3; ++c) {
                    source[3 * p + c] = white ? 255 : u8(g.next() % 255);
                }
            }
        }
        if (sc.one_buffer) {
            // Artwork where the source rectangle lies, noise elsewhere.
            const i32 row0 = sc.height - sc.src_y - sc.h;
            for (i32 r = 0; r < sc.h; ++r) {
                const std::size_t at = (std::size_t(row0 + r) * sc.width + sc.src_x) * 3;
                std::memcpy(&pristine[at], &source[at], std::size_t(sc.w) * 3);
            }
            dst_store = pristine;
            dst = dst_store.data();
            src = dst;
        } else {
            dst_store = pristine;
            src_store = std::move(source);
            dst = dst_store.data();
            src = src_store.data();
        }
    }
    void reset() { std::memcpy(dst, pristine.data(), pristine.size()); }
};

buffers& buffers_for(int scene_index) {
    static std::unique_ptr<buffers> all[scene_count];
    if (!all[scene_index]) all[scene_index] = std::make_unique<buffers>(scenes[scene_index]);
    return *all[scene_index];
}

// Start of a rectangle's bottom row, in bytes: the layout is bottom-up.
std::size_t rect_start(const scene& sc, i32 x, i32 y) {
    return (std::size_t(x) + std::size_t(sc.width) * std::size_t(sc.height - y - sc.h)) * 3;
}

// --- The contenders -------------------------------------------------------------------

// The operation's call on the scene's buffers.
raster_test::call call_of(const op& o, const scene& sc, const buffers& b) {
    raster_test::call c;
    c.what = o.name.c_str();
    c.kind = o.fam;
    c.dw = c.sw = sc.width;
    c.dh = c.sh = sc.height;
    c.x = sc.x;
    c.y = sc.y;
    c.w = sc.w;
    c.h = sc.h;
    c.sx = sc.src_x;
    c.sy = sc.src_y;
    c.dst_bytes = c.src_bytes = b.bytes;
    c.code = o.code;
    c.mode = i32(o.code);
    return c;
}

template <bool reference>
void run_canvas(const raster_test::call& c, buffers& b) {
    if constexpr (reference) {
        raster_test::run_ref(c, b.dst, b.src);
    } else {
        raster_test::run_impl(c, b.dst, b.src);
    }
}

// The same bytes as the operation writes, copied from the source rectangle: a
// whole buffer in one call, a small rectangle row by row.
void run_memcpy(const scene& sc, buffers& b) {
    u8* d = b.dst + rect_start(sc, sc.x, sc.y);
    const u8* s = b.src + rect_start(sc, sc.src_x, sc.src_y);
    const std::size_t row = std::size_t(sc.w) * 3;
    const std::size_t stride = std::size_t(sc.width) * 3;
    if (sc.w == sc.width) {
        std::memcpy(d, s, row * std::size_t(sc.h));
        return;
    }
    for (i32 r = 0; r < sc.h; ++r, d += stride, s += stride) std::memcpy(d, s, row);
}

// The 2R1W kernel over the same rows as run_memcpy.
void run_kernel(const scene& sc, buffers& b) {
    u8* d = b.dst + rect_start(sc, sc.x, sc.y);
    const u8* s = b.src + rect_start(sc, sc.src_x, sc.src_y);
    const std::size_t row = std::size_t(sc.w) * 3;
    const std::size_t stride = std::size_t(sc.width) * 3;
    if (sc.w == sc.width) {
        kernel_2r1w(d, s, row * std::size_t(sc.h));
        return;
    }
    for (i32 r = 0; r < sc.h; ++r, d += stride, s += stride) kernel_2r1w(d, s, row);
}

#ifdef PLG_HAVE_OPENCV
// Mats over the scene's own bytes (no copy), and scratch allocated before timing.
struct cv_views {
    cv::Mat dst, src, t1, t2, mask, grey;
    cv::Mat third; // 3 x 3 of 1/3: the plain mean, for cv::transform

    cv_views(const scene& sc, buffers& b) {
        const cv::Mat whole_d(sc.height, sc.width, CV_8UC3, b.dst);
        const cv::Mat whole_s(sc.height, sc.width, CV_8UC3, const_cast<u8*>(b.src));
        dst = whole_d(cv::Rect(sc.x, sc.height - sc.y - sc.h, sc.w, sc.h));
        src = whole_s(cv::Rect(sc.src_x, sc.height - sc.src_y - sc.h, sc.w, sc.h));
        t1.create(sc.h, sc.w, CV_8UC3);
        t2.create(sc.h, sc.w, CV_8UC3);
        mask.create(sc.h, sc.w, CV_8UC1);
        grey.create(sc.h, sc.w, CV_8UC1);
        third = cv::Mat(3, 3, CV_32F, cv::Scalar(1.0 / 3));
    }
};

constexpr double by255 = 1.0 / 255;

void run_opencv(const op& o, cv_views& v) {
    cv::Mat& d = v.dst;
    const cv::Mat& s = v.src;
    if (o.fam == family::rop) {
        switch (o.code) {
        case rop_srccopy: s.copyTo(d); break;
        case rop_notsrccopy: cv::bitwise_not(s, d); break;
        case rop_srcand: cv::bitwise_and(d, s, d); break;
        case rop_srcpaint: cv::bitwise_or(d, s, d); break;
        }
        return;
    }
    if (o.fam == family::grey) {
        cv::transform(d, d, v.third);
        return;
    }
    switch (i32(o.code)) {
    case blend_lighten: cv::max(d, s, d); break;
    case blend_darken: cv::min(d, s, d); break;
    case blend_and: cv::bitwise_and(d, s, d); break;
    case blend_or: cv::bitwise_or(d, s, d); break;
    case blend_add: cv::add(d, s, d); break;
    case blend_subtract: cv::subtract(d, s, d); break;
    case blend_multiply: cv::multiply(d, s, d, by255); break;
    // No single call for the next four: each is the shortest chain of calls
    // that does the same work, through scratch Mats.
    case blend_add_product:
        cv::multiply(d, s, v.t1, by255);
        cv::add(d, v.t1, d);
        break;
    case blend_subtract_product:
        cv::multiply(d, s, v.t1, by255);
        cv::subtract(d, v.t1, d);
        break;
    case blend_screen_inverted:
        cv::bitwise_not(s, v.t1);
        cv::bitwise_not(d, v.t2);
        cv::multiply(v.t1, v.t2, v.t1, by255);
        cv::add(d, v.t1, d);
        break;
    case blend_screen:
        cv::bitwise_not(d, v.t1);
        cv::multiply(s, v.t1, v.t1, by255);
        cv::add(d, v.t1, d);
        break;
    // Per pixel: a mask of the non-white source pixels, then a masked copy.
    case blend_white_key:
        cv::inRange(s, cv::Scalar::all(255), cv::Scalar::all(255), v.mask);
        cv::bitwise_not(v.mask, v.mask);
        s.copyTo(d, v.mask);
        break;
    }
}

// Grey the other way: weighted grey to one channel, then back to three.
void run_opencv_cvtcolor(cv_views& v) {
    cv::cvtColor(v.dst, v.grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(v.grey, v.dst, cv::COLOR_GRAY2BGR);
}
#endif

// --- Registration ---------------------------------------------------------------------

std::size_t rect_bytes(const scene& sc) { return std::size_t(sc.w) * std::size_t(sc.h) * 3; }

// Every contender is timed in each of three passes over the whole list, and
// judged by its fastest pass: noise on a shared machine only ever adds time,
// and passes that lie some seconds apart do not share one burst of it. The
// reference model, slow and outside every goal, runs in the first pass only.
constexpr int passes = 3;

// The time that --benchmark_min_time gives each benchmark, split over the
// passes, so that the flag still sets the length of the run.
double min_time_per_pass = 0.5 / passes;

std::string pass_suffix(int pass) { return "/pass:" + std::to_string(pass + 1); }
std::string strip_pass(const std::string& name) { return name.substr(0, name.rfind("/pass:")); }

// `moves_bytes`: the body works on the scene's rectangle, so the console shows
// its throughput.
template <class Body>
void add_bench(const std::string& key, int pass, int scene_index, Body body,
               bool moves_bytes = true) {
    benchmark::RegisterBenchmark((key + pass_suffix(pass)).c_str(),
                                 [scene_index, body, moves_bytes](benchmark::State& state) {
                                     const scene& sc = scenes[scene_index];
                                     buffers& b = buffers_for(scene_index);
                                     b.reset();
                                     auto ctx = body.prepare(sc, b);
                                     for (auto _ : state) {
                                         body.run(sc, b, ctx);
                                         benchmark::DoNotOptimize(b.dst);
                                         benchmark::ClobberMemory();
                                     }
                                     if (moves_bytes) {
                                         state.SetBytesProcessed(std::int64_t(state.iterations()) *
                                                                 std::int64_t(rect_bytes(sc)));
                                     }
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(min_time_per_pass);
}

struct no_context {};

// The call is put together before timing.
template <bool reference>
struct canvas_body {
    const op* o;
    raster_test::call prepare(const scene& sc, buffers& b) const { return call_of(*o, sc, b); }
    void run(const scene&, buffers& b, const raster_test::call& c) const {
        run_canvas<reference>(c, b);
    }
};

struct memcpy_body {
    no_context prepare(const scene&, buffers&) const { return {}; }
    void run(const scene& sc, buffers& b, no_context) const { run_memcpy(sc, b); }
};

struct kernel_body {
    no_context prepare(const scene&, buffers&) const { return {}; }
    void run(const scene& sc, buffers& b, no_context) const { run_kernel(sc, b); }
};

// Calls that change nothing, on the canvas of scene (a): what a call costs
// before it touches a pixel.
struct idle_call {
    const char* label;
    family fam;
    i32 x, y, w, h;
};

constexpr idle_call idle_calls[] = {
    {"copy_rop srccopy, empty (w = 0)", family::rop, 10, 10, 0, 20},
    {"copy_rop srccopy, below the buffer", family::rop, 10, 2000, 50, 20},
    {"copy_rop srccopy, y = INT32_MIN", family::rop, 10, raster_test::int_min, 50, 20},
    {"blend multiply, empty (w = 0)", family::blend, 10, 10, 0, 20},
    {"blend multiply, below the buffer", family::blend, 10, 2000, 50, 20},
    {"blend multiply, y = INT32_MIN", family::blend, 10, raster_test::int_min, 50, 20},
    {"grey, empty (w = 0)", family::grey, 10, 10, 0, 20},
    {"grey, below the buffer", family::grey, 10, 2000, 50, 20},
    {"grey, y = INT32_MIN", family::grey, 10, raster_test::int_min, 50, 20},
};
constexpr int idle_count = int(std::size(idle_calls));

std::string idle_key(int i) { return "idle/" + std::to_string(i); }

struct idle_body {
    const idle_call* ic;
    raster_test::call prepare(const scene& sc, buffers& b) const {
        raster_test::call c;
        c.kind = ic->fam;
        c.dw = c.sw = sc.width;
        c.dh = c.sh = sc.height;
        c.x = c.sx = ic->x;
        c.y = c.sy = ic->y;
        c.w = ic->w;
        c.h = ic->h;
        c.dst_bytes = c.src_bytes = b.bytes;
        c.code = rop_srccopy;
        c.mode = blend_multiply;
        return c;
    }
    void run(const scene&, buffers& b, const raster_test::call& c) const {
        raster_test::run_impl(c, b.dst, b.src);
    }
};

#ifdef PLG_HAVE_OPENCV
struct opencv_body {
    const op* o;
    bool cvtcolor;
    std::shared_ptr<cv_views> prepare(const scene& sc, buffers& b) const {
        return std::make_shared<cv_views>(sc, b);
    }
    void run(const scene&, buffers&, const std::shared_ptr<cv_views>& v) const {
        if (cvtcolor) {
            run_opencv_cvtcolor(*v);
        } else {
            run_opencv(*o, *v);
        }
    }
};
#endif

// Scene by scene, and for each operation its yardsticks right beside it, so
// that a drift of the clock touches all four alike.
void register_all() {
    for (int pass = 0; pass < passes; ++pass) {
        for (int si = 0; si < scene_count; ++si) {
            for (int oi = 0; oi < op_count; ++oi) {
                const op* o = &ops[oi];
                add_bench(key_of(oi, si, "ours"), pass, si, canvas_body<false>{o});
                if (pass == 0) add_bench(key_of(oi, si, "reference"), pass, si, canvas_body<true>{o});
                add_bench(key_of(oi, si, "kernel"), pass, si, kernel_body{});
                add_bench(key_of(oi, si, "memcpy"), pass, si, memcpy_body{});
#ifdef PLG_HAVE_OPENCV
                add_bench(key_of(oi, si, "opencv"), pass, si, opencv_body{o, false});
                if (o->fam == family::grey) {
                    add_bench(key_of(oi, si, "opencv_cvtcolor"), pass, si, opencv_body{o, true});
                }
#endif
            }
        }
        for (int i = 0; i < idle_count; ++i) add_bench(idle_key(i), pass, 0, idle_body{&idle_calls[i]}, false);
    }
}

// --benchmark_min_time=T, as the library reads it ("0.2" or "0.2s"); left in
// argv for the library, which then finds it overridden per benchmark.
void read_min_time(int argc, char** argv) {
    const std::string flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(flag, 0) != 0) continue;
        char* end = nullptr;
        const double t = std::strtod(a.c_str() + flag.size(), &end);
        if (end != a.c_str() + flag.size() && t > 0 && (*end == '\0' || *end == 's')) {
            min_time_per_pass = t / passes;
        }
    }
}

// --- Agreement with the reference model -------------------------------------------------

// Whether our result equals the model's on each scene, checked once before the
// timings: a fast wrong answer is no answer.
std::map<std::string, bool> check_all() {
    std::map<std::string, bool> agrees;
    for (int si = 0; si < scene_count; ++si) {
        const scene& sc = scenes[si];
        buffers& b = buffers_for(si);
        for (int oi = 0; oi < op_count; ++oi) {
            const raster_test::call c = call_of(ops[oi], sc, b);
            b.reset();
            run_canvas<true>(c, b);
            const std::vector<u8> want = b.dst_store;
            b.reset();
            run_canvas<false>(c, b);
            agrees[key_of(oi, si, "")] = b.dst_store == want;
        }
        b.reset();
    }
    return agrees;
}

// --- The table ------------------------------------------------------------------------

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return "unknown processor";
}

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The first core's caches as the kernel reports them, e.g. "L1d 32K, L2 1024K,
// L3 36608K (shared by 16 CPUs)".
std::string cache_sizes() {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
        const std::string level = read_line(dir + "level");
        if (level.empty()) break;
        const std::string type = read_line(dir + "type");
        if (type == "Instruction") continue;
        std::string entry = "L" + level + (type == "Data" ? "d" : "") + " " + read_line(dir + "size");
        const std::string shared = read_line(dir + "shared_cpu_list");
        if (!shared.empty() && shared.find_first_of(",-") != std::string::npos) {
            entry += " (shared by CPUs " + shared + ")";
        }
        out += (out.empty() ? "" : ", ") + entry;
    }
    return out.empty() ? "cache sizes unknown" : out;
}

std::string micros(double ns) {
    if (ns <= 0) return "—";
    char buf[32];
    const double us = ns / 1000;
    std::snprintf(buf, sizeof buf, us < 10 ? "%.3f" : us < 100 ? "%.2f" : "%.1f", us);
    return buf;
}

std::string ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "—";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", a / b);
    return buf;
}

// Passes the console lines through and keeps each run's time per call; at the
// end, prints the table and the goals.
class table_reporter : public benchmark::ConsoleReporter {
  public:
    explicit table_reporter(std::map<std::string, bool> agrees)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
          agrees_(std::move(agrees)) {}

    // The table keeps the fastest pass of each benchmark.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto [it, fresh] = ns_.emplace(strip_pass(r.run_name.function_name), ns);
            if (!fresh) it->second = std::min(it->second, ns);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        print(GetOutputStream());
    }

  private:
    double time(const std::string& key) const {
        const auto it = ns_.find(key);
        return it == ns_.end() ? 0 : it->second;
    }

    struct goal_tally {
        explicit goal_tally(const char* t) : text(t) {}
        const char* text;
        int met = 0, missed = 0;
        std::string misses;
        void add(bool ok, const std::string& what) {
            if (ok) {
                ++met;
                return;
            }
            ++missed;
            misses += (misses.empty() ? "" : "; ") + what;
        }
    };

    // The goals, each tallied over the rows it judges, and the notes of the
    // grey rows' OpenCV contenders.
    struct goal_tallies {
        goal_tally vs_opencv{"every operation at or below OpenCV's time, all three sizes"};
        goal_tally per_byte{"codes and modes lighten…subtract ≤ 1.05× the 2R1W kernel, all three sizes"};
        goal_tally div255{"the five modes dividing by 255 ≤ 1.5× the kernel on (a) and (b), ≤ 2.0× on (c)"};
        goal_tally per_pixel{"white key and grey ≤ 2.0× the kernel on (a) and (b)"};
        goal_tally idle{"a call that is empty or misses the buffers ≤ 50 ns"};
        bool have_opencv = false;
        std::string grey_notes;
    };

    void print(std::ostream& out) const {
        goal_tallies g;
        print_head(out);
        for (int si = 0; si < scene_count; ++si)
            for (int oi = 0; oi < op_count; ++oi) print_row(out, oi, si, g);
        print_idle(out, g);
        print_goals(out, g);
        out.flush();
    }

    // The machine, the contenders and the table's head.
    static void print_head(std::ostream& out) {
        out << "\n## Raster operations: time per call\n\n";
        out << "Machine: " << cpu_model() << ", " << std::thread::hardware_concurrency()
            << " logical CPUs; caches " << cache_sizes() << ".\n";
        out << "Raster loops: the " << raster_loop_path() << " path. 2R1W kernel: d[i] += s[i], "
            << "-O3 -march=native (" << kernel_2r1w_isa() << ").\n";
        out << "Every contender runs on one core";
#ifdef PLG_HAVE_OPENCV
        out << " (OpenCV " << CV_VERSION << " held to a single thread with cv::setNumThreads(0))";
#else
        out << " (built without OpenCV: its columns are empty)";
#endif
        out << ".\nTimes are real time per call in µs, all from this one run, the fastest of "
               "three passes (the reference model: one); ratios are ours divided by the "
               "yardstick (below 1 is faster).\n\n";
        out << "| operation | size | ours µs | reference µs | kernel µs | memcpy µs | OpenCV µs "
               "| ours / kernel | ours / memcpy | ours / OpenCV | goals |\n";
        out << "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|---|\n";
    }

    // Operation oi on scene si: its times, its ratios and its goals.
    void print_row(std::ostream& out, int oi, int si, goal_tallies& g) const {
        const scene& sc = scenes[si];
        const bool small = sc.key[0] == 'c';
        const op& o = ops[oi];
        const double ours = time(key_of(oi, si, "ours"));
        const double ref = time(key_of(oi, si, "reference"));
        const double ker = time(key_of(oi, si, "kernel"));
        const double mem = time(key_of(oi, si, "memcpy"));
        double cv = time(key_of(oi, si, "opencv"));
        if (o.fam == family::grey) {
            const double cvt = time(key_of(oi, si, "opencv_cvtcolor"));
            if (cv > 0 || cvt > 0) {
                g.grey_notes += std::string("- grey, ") + sc.label + ": cv::transform " +
                              micros(cv) + " µs, cvtColor there and back " + micros(cvt) +
                              " µs.\n";
            }
            if (cvt > 0 && (cv <= 0 || cvt < cv)) cv = cvt;
        }
        if (ours <= 0) return; // filtered out of this run

        std::string verdict;
        const auto judge = [&](goal_tally& tally, bool ok, const std::string& what) {
            tally.add(ok, std::string(o.name) + " " + sc.key + " " + what);
            verdict += (verdict.empty() ? "" : ", ") + std::string(ok ? "" : "**MISSED** ") + what;
        };
        if (cv > 0) {
            g.have_opencv = true;
            judge(g.vs_opencv, ours <= cv, "≤ OpenCV (" + ratio(ours, cv) + ")");
        }
        const auto against_kernel = [&](goal_tally& tally, double limit) {
            char text[48];
            std::snprintf(text, sizeof text, "≤ %.2f× kernel (", limit);
            judge(tally, ours <= limit * ker, text + ratio(ours, ker) + ")");
        };
        if (ker > 0) {
            switch (o.target) {
            case goal::per_byte: against_kernel(g.per_byte, 1.05); break;
            case goal::div255: against_kernel(g.div255, small ? 2.0 : 1.5); break;
            case goal::per_pixel:
                if (!small) against_kernel(g.per_pixel, 2.0);
                break;
            }
        }
        const auto ag = agrees_.find(key_of(oi, si, ""));
        if (ag != agrees_.end() && !ag->second) verdict += ", **result differs from the reference model**";
        if (verdict.empty()) verdict = "—";

        out << "| " << o.name << " | " << sc.label << " | " << micros(ours) << " | "
            << micros(ref) << " | " << micros(ker) << " | " << micros(mem) << " | "
            << micros(cv) << " | " << ratio(ours, ker) << " | " << ratio(ours, mem)
            << " | " << ratio(ours, cv) << " | " << verdict << " |\n";
    }

    // The calls that change nothing, and their goal.
    void print_idle(std::ostream& out, goal_tallies& g) const {
        bool any_idle = false;
        for (int i = 0; i < idle_count; ++i) {
            const double ns = time(idle_key(i));
            if (ns <= 0) continue;
            if (!any_idle) {
                out << "\nCalls that change nothing, on the 240 × 1050 canvas:\n\n"
                       "| call | ns | goal |\n|---|--:|---|\n";
                any_idle = true;
            }
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", ns);
            const bool ok = ns <= 50;
            g.idle.add(ok, std::string(idle_calls[i].label) + " (" + text + " ns)");
            out << "| " << idle_calls[i].label << " | " << text << " | " << (ok ? "" : "**MISSED** ")
                << "≤ 50 ns |\n";
        }
    }

    // Each goal, met or missed, and the OpenCV rows' notes.
    void print_goals(std::ostream& out, const goal_tallies& g) const {
        out << "\nGoals (met / checked):\n\n";
        for (const goal_tally* t : {&g.per_byte, &g.div255, &g.per_pixel, &g.vs_opencv, &g.idle}) {
            if (t->met + t->missed == 0) {
                out << "- " << t->text << ": not measured in this run\n";
                continue;
            }
            out << "- " << t->text << ": " << t->met << " / " << (t->met + t->missed)
                << (t->missed == 0 ? ", all met" : ", missed by: " + t->misses) << "\n";
        }
        int differ = 0;
        for (const auto& [k, ok] : agrees_) differ += ok ? 0 : 1;
        if (differ > 0) out << "- **" << differ << " operation/size pairs differ from the reference model**\n";

        if (g.have_opencv) {
            out << "\nOpenCV rows, on CV_8UC3 Mats over the same bytes (its rounding differs from "
                   "ours, its work does not):\n\n";
            for (const op& o : ops) out << "- " << o.name << ": " << o.opencv << "\n";
            out << g.grey_notes;
        }
    }

    std::map<std::string, bool> agrees_;
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv) {
#ifdef PLG_HAVE_OPENCV
    cv::setNumThreads(0); // per core, like ours
#endif
    if (!every_operation_listed()) {
        std::fprintf(stderr, "raster_bench: a code or mode of canvas.h has no row of its own here\n");
        return 1;
    }
    read_min_time(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    table_reporter reporter(check_all());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
