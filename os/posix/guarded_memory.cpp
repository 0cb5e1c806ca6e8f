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

// In a 64-bit process, a mapping above 4 GiB whose address cut to 32 bits
// lies at 1 GiB and on: a pointer kept in 32 bits then faults there, as in a
// host whose memory lies high, and not by chance (nothing is mapped there;
// under AddressSanitizer that range is the program's, its shadow mapped, so
// that the fault is at that address too, not at its shadow's). From 32 TiB
// on, 4 GiB apart; null when none is free.
void* map_high(std::size_t total) {
#if defined(MAP_FIXED_NOREPLACE)
    if (sizeof(void*) <= 4) return nullptr;
    for (std::uint64_t k = 0; k < 256; ++k) {
        void* want = reinterpret_cast<void*>(
            std::uintptr_t((std::uint64_t(1) << 45) + (k << 32) + 0x40000000u));
        void* got = mmap(want, total, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (got == want) return got;
        // A kernel without the flag takes it as a hint, and may map elsewhere.
        if (got != MAP_FAILED) munmap(got, total);
    }
#endif
    (void)total;
    return nullptr;
}

} // namespace

bool guarded_alloc(std::size_t size, bool against_end, guarded_block& block) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t total = guarded_mapping_size(size, page);
    void* map = map_high(total);
    if (map == nullptr) map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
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
