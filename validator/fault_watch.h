// Where a fault in a check's child lay: the guarded memory a harness hands
// the plug-in is watched, and a fault in one of its guard pages is said on
// the report channel before the child dies of it, by its offset from what
// the plug-in was given ("fault wrote canvas_bytes + 0, canvas_bytes
// 756000"). The parent adds it to the CRASH's message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace validate {

// What a watched block holds: a canvas, or a context record whose first
// byte is record byte first_offset.
struct watched_kind {
    bool canvas = false;
    std::size_t first_offset = 0;
};

// A watched block: the mapping [begin, begin + size) around data. Returns
// its slot, or -1 when every slot is taken (the block is then not watched).
int watch_block(const void* begin, std::size_t size, const std::uint8_t* data, watched_kind kind);
void unwatch_block(int slot);
// The length the record gives a watched canvas.
void watch_length(int slot, std::int32_t length);

// How the access at address was made: read, written, or not known.
enum class access { read, write, unknown };
// The fault at address said in text into out (NUL-terminated), or 0 bytes
// when it lies in no watched block. Safe in a signal handler.
std::size_t fault_text(const void* address, access how, char* out, std::size_t size);

// In a check's child: has a fault in a watched block noted on the report
// channel (file descriptor or, on Windows, handle number) before the
// process dies of it.
void watch_faults();

} // namespace validate
