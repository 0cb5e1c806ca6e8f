// Memory between inaccessible guard pages, and what a process may read and
// holds: os/posix/guarded_memory.cpp (mmap, mprotect) or
// os/windows/guarded_memory.cpp (VirtualAlloc, VirtualProtect).
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// size bytes between two inaccessible pages: flush against the upper guard
// page (against_end, an overrun faults) or the lower one (an underrun faults).
// A page guards only one end exactly; the slack at the other end lies in the
// same accessible pages (body). In a 64-bit process the block lies above
// 4 GiB, where the system lets it (on POSIX where its address cut to 32
// bits is unmapped).
struct guarded_block {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint8_t* body = nullptr;
    std::size_t body_size = 0;
    void* mapping = nullptr;
    std::size_t mapping_size = 0;
};
bool guarded_alloc(std::size_t size, bool against_end, guarded_block& block);
void guarded_free(guarded_block& block);
// Makes the block's pages inaccessible, or accessible again.
bool guarded_protect(const guarded_block& block, bool accessible);

// The layout both platforms give a block, only their calls to map and protect
// pages differing: a guard page, the body in whole pages, a guard page, in a
// mapping of guarded_mapping_size bytes.
inline std::size_t guarded_mapping_size(std::size_t size, std::size_t page) {
    return (size + page - 1) / page * page + 2 * page;
}
inline guarded_block guarded_layout(void* mapping, std::size_t size, std::size_t page,
                                    bool against_end) {
    guarded_block b;
    b.mapping = mapping;
    b.mapping_size = guarded_mapping_size(size, page);
    b.body = static_cast<std::uint8_t*>(mapping) + page;
    b.body_size = b.mapping_size - 2 * page;
    b.size = size;
    b.data = against_end ? b.body + b.body_size - size : b.body;
    return b;
}

// How many bytes from p on can be read without a fault, up to max. Never
// dereferences p itself.
std::size_t readable_bytes(const void* p, std::size_t max);

// The memory the process holds, in bytes, 0 when unknown: on POSIX its
// accessible mappings with the heap counted by the bytes in use in it (not by
// its size, which keeps what was freed for reuse; and not the resident size,
// which under an emulator such as qemu-user is the emulator's own, with its
// cache of translated code); on Windows its private commit, which unlike the
// working set does not shrink when pages are trimmed.
std::size_t held_bytes();

} // namespace os
