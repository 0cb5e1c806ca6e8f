// One raster call with all its arguments, run through the implementation or
// the reference model, and the random stream that the randomised tests draw
// calls from. Shared by the differential and large-rectangle tests and the
// fuzz target, so that all three describe and dispatch a call the same way.
#pragma once

#include "raster/canvas.h"
#include "raster_reference.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace raster_test {

inline constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// Every code of the library's list, and the highest mode.
inline constexpr auto rop_codes = [] {
    std::array<std::uint32_t, std::size(rop_table)> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = rop_table[i].value;
    return codes;
}();
inline constexpr std::int32_t last_mode = blend_mode_count - 1;

// copy_grey: canvas_copy_grey, the copy and then the grey of its destination.
enum class op { rop, blend, grey, copy_grey };

// The fields run in the order of the call's arguments after a label, so that
// tables of cases can list them positionally.
struct call {
    // The case's name in failure messages; may be null.
    const char* what = nullptr;
    op kind = op::rop;
    std::int32_t dw = 0, dh = 0, x = 0, y = 0, w = 0, h = 0;
    std::int32_t sw = 0, sh = 0, sx = 0, sy = 0;
    std::int32_t dst_bytes = 0, src_bytes = 0;
    std::uint32_t code = rop_srccopy;
    std::int32_t mode = blend_add;
    // Source and destination in one buffer, at these byte offsets into it.
    bool shared = false;
    std::size_t dst_off = 0, src_off = 0;

    // Buffer sizes: a length of zero or less means no bytes at all.
    std::size_t dst_size() const { return static_cast<std::size_t>(std::max(dst_bytes, 0)); }
    std::size_t src_size() const { return static_cast<std::size_t>(std::max(src_bytes, 0)); }
    std::size_t shared_size() const {
        return std::max(dst_off + dst_size(), src_off + src_size());
    }

    // The call as it would be written in code, so a failure can be replayed.
    std::string describe() const {
        std::ostringstream o;
        if (what) o << what << ": ";
        if (kind == op::grey) {
            o << "canvas_grey(p, " << dw << ", " << dh << ", " << x << ", " << y << ", " << w
              << ", " << h << ", " << dst_bytes << ")";
            return o.str();
        }
        const char* name = kind == op::rop ? "canvas_copy_rop"
                           : kind == op::blend ? "canvas_blend"
                                               : "canvas_copy_grey";
        o << name << "(d, " << dw << ", " << dh
          << ", " << x << ", " << y << ", " << w << ", " << h << ", s, " << sw << ", " << sh
          << ", " << sx << ", " << sy << ", ";
        if (kind == op::rop) {
            o << "0x" << std::hex << code << std::dec << ", ";
        } else if (kind == op::blend) {
            o << mode << ", ";
        }
        o << dst_bytes << ", " << src_bytes << ")";
        if (shared) o << " in one buffer, d at +" << dst_off << ", s at +" << src_off;
        return o.str();
    }
};

inline void run_impl(const call& c, std::uint8_t* d, const std::uint8_t* s) {
    switch (c.kind) {
    case op::rop:
        canvas_copy_rop(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy, c.code,
                        c.dst_bytes, c.src_bytes);
        break;
    case op::blend:
        canvas_blend(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy, c.mode,
                     c.dst_bytes, c.src_bytes);
        break;
    case op::grey: canvas_grey(d, c.dw, c.dh, c.x, c.y, c.w, c.h, c.dst_bytes); break;
    case op::copy_grey:
        canvas_copy_grey(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy, c.dst_bytes,
                         c.src_bytes);
        break;
    }
}

// The plain model: O(w * h), so only for small rectangles.
inline void run_ref(const call& c, std::uint8_t* d, const std::uint8_t* s) {
    switch (c.kind) {
    case op::rop:
        ref_canvas_copy_rop(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy, c.code,
                            c.dst_bytes, c.src_bytes);
        break;
    case op::blend:
        ref_canvas_blend(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy, c.mode,
                         c.dst_bytes, c.src_bytes);
        break;
    case op::grey: ref_canvas_grey(d, c.dw, c.dh, c.x, c.y, c.w, c.h, c.dst_bytes); break;
    case op::copy_grey:
        ref_canvas_copy_rop(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy,
                            rop_srccopy, c.dst_bytes, c.src_bytes);
        ref_canvas_grey(d, c.dw, c.dh, c.x, c.y, c.w, c.h, c.dst_bytes);
        break;
    }
}

// The windowed model; false, doing nothing (copy_grey: perhaps its copy
// alone), when more than max_rows rows meet the buffers.
inline bool run_windowed(const call& c, std::uint8_t* d, const std::uint8_t* s,
                         std::int64_t max_rows) {
    switch (c.kind) {
    case op::rop:
        return ref_windowed_copy_rop(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx,
                                     c.sy, c.code, c.dst_bytes, c.src_bytes, max_rows);
    case op::blend:
        return ref_windowed_blend(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx, c.sy,
                                  c.mode, c.dst_bytes, c.src_bytes, max_rows);
    case op::grey:
        return ref_windowed_grey(d, c.dw, c.dh, c.x, c.y, c.w, c.h, c.dst_bytes, max_rows);
    case op::copy_grey:
        // False after the copy alone leaves d half done: a false result is
        // never compared.
        return ref_windowed_copy_rop(d, c.dw, c.dh, c.x, c.y, c.w, c.h, s, c.sw, c.sh, c.sx,
                                     c.sy, rop_srccopy, c.dst_bytes, c.src_bytes, max_rows) &&
               ref_windowed_grey(d, c.dw, c.dh, c.x, c.y, c.w, c.h, c.dst_bytes, max_rows);
    }
    return false;
}

// The plain model for rectangles of at most max_plain_pixels pixels (or none),
// the windowed one for larger ones; false when the windowed one declines.
inline bool run_model(const call& c, std::uint8_t* d, const std::uint8_t* s,
                      std::int64_t max_plain_pixels, std::int64_t max_window_rows) {
    if (c.w <= 0 || c.h <= 0 || std::int64_t{c.w} * c.h <= max_plain_pixels) {
        run_ref(c, d, s);
        return true;
    }
    return run_windowed(c, d, s, max_window_rows);
}

inline std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, int_min, int_max));
}

// splitmix64: the same stream on every platform and standard library, so a
// seed names the same calls everywhere.
struct rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform enough in [lo, hi].
    std::int64_t in(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool percent(int p) { return in(0, 99) < p; }
    template <class T, std::size_t n> T pick(const std::array<T, n>& a) {
        return a[static_cast<std::size_t>(in(0, n - 1))];
    }
};

} // namespace raster_test
