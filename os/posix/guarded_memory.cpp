// Memory between inaccessible guard pages, and what a process may read and
// holds: mmap, mprotect, /proc and malloc's own count.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os/guarded_memory.h"

namespace os {

namespace {

bool below_4_gib(const void* p) {
    return sizeof(void*) > 4 && (reinterpret_cast<std::uintptr_t>(p) >> 16 >> 16) == 0;
}

} // namespace

bool guarded_alloc(std::size_t size, bool against_end, guarded_block& block) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t total = guarded_mapping_size(size, page);
    void* map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    if (below_4_gib(map)) {
        // A pointer kept in 32 bits must fault, as it does in a host whose
        // memory lies high: a hint above 4 GiB (32 TiB, above a sanitizer's
        // shadow too), which the kernel takes where that range is free.
        void* high = mmap(reinterpret_cast<void*>(std::uintptr_t(std::uint64_t(1) << 45)), total, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (high != MAP_FAILED && !below_4_gib(high)) {
            munmap(map, total);
            map = high;
        } else if (high != MAP_FAILED) {
            munmap(high, total);
        }
    }
    const guarded_block mapped = guarded_layout(map, size, page, against_end);
    if (!guarded_protect(mapped, true)) {
        munmap(map, total);
        return false;
    }
    block = mapped;
    return true;
}

void guarded_free(guarded_block& block) {
    if (block.mapping != nullptr) munmap(block.mapping, block.mapping_size);
    block = guarded_block{};
}

bool guarded_protect(const guarded_block& block, bool accessible) {
    if (block.body_size == 0) return true;
    return mprotect(block.body, block.body_size, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) ==
           0;
}

std::size_t readable_bytes(const void* p, std::size_t max) {
    // The kernel copies the byte into a pipe and says EFAULT where it cannot;
    // the raw system call keeps a sanitizer's interceptor from looking first.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(p);
    std::size_t n = 0;
    for (; n < max; ++n) {
        if (syscall(SYS_write, fds[1], bytes + n, 1) != 1) break;
        unsigned char sink;
        if (::read(fds[0], &sink, 1) != 1) break;
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return n;
}

// qemu-user shows the program its own mappings in /proc/self/maps, not the
// emulator's. Reserved address space (---p) holds nothing.
std::size_t held_bytes() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return 0;
    std::size_t mapped = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &start, &end, perms) == 3 && end > start &&
            std::strcmp(perms, "---p") != 0)
            mapped += std::size_t(end - start);
        // The rest of a line longer than the buffer (a long path).
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        }
    }
    std::fclose(f);
    if (mapped == 0) return 0;
    // The heap's own mappings are already among them: count its bytes in use
    // in their place.
    const struct mallinfo2 heap = mallinfo2();
    return mapped - std::min(mapped, heap.arena) + heap.uordblks;
}

} // namespace os
