// The marks the device watch (device_watch.cpp) finds in the guest's code:
// three instructions that do nothing, which no compiler writes. Between
// region_begin (or region_begin_cold, which empties the model's caches
// first) and region_end, the watch counts instructions and cycles. On any
// other processor they are empty.
#pragma once

namespace device_marks {

// The watch names no more than this many misaligned accesses.
inline constexpr int most_misaligned_lines = 64;

#if defined(__arm__) && !defined(__thumb__)
inline void region_begin() {
    __asm__ volatile("orr r4, r4, r4" ::: "memory");
}
inline void region_begin_cold() {
    __asm__ volatile("orr r5, r5, r5" ::: "memory");
}
inline void region_end() {
    __asm__ volatile("orr r6, r6, r6" ::: "memory");
}
#else
inline void region_begin() {}
inline void region_begin_cold() {}
inline void region_end() {}
#endif

} // namespace device_marks
