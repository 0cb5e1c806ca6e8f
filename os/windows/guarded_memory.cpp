// Memory between inaccessible guard pages, and what a process may read and
// holds: VirtualAlloc, VirtualProtect and the process's counters.
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstddef>

#include "os/guarded_memory.h"

namespace os {

namespace {

std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

} // namespace

bool guarded_alloc(std::size_t size, bool against_end, guarded_block& block) {
    const std::size_t page = page_size();
    // Top down: in a 64-bit process above 4 GiB (Wine's bottom-up
    // allocations lie below 2 GiB), so that a pointer kept in 32 bits
    // faults as it does in a host whose memory lies high.
    void* map = VirtualAlloc(nullptr, guarded_mapping_size(size, page),
                             MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_NOACCESS);
    if (map == nullptr) return false;
    const guarded_block mapped = guarded_layout(map, size, page, against_end);
    if (!guarded_protect(mapped, true)) {
        VirtualFree(map, 0, MEM_RELEASE);
        return false;
    }
    block = mapped;
    return true;
}

void guarded_free(guarded_block& block) {
    if (block.mapping != nullptr) VirtualFree(block.mapping, 0, MEM_RELEASE);
    block = guarded_block{};
}

bool guarded_protect(const guarded_block& block, bool accessible) {
    if (block.body_size == 0) return true;
    DWORD old = 0;
    return VirtualProtect(block.body, block.body_size, accessible ? PAGE_READWRITE : PAGE_NOACCESS,
                          &old) != 0;
}

std::size_t readable_bytes(const void* p, std::size_t max) {
    // The memory manager says which pages are committed and readable.
    // (ReadProcessMemory on the own process would do, but Wine's reads pages
    // marked PAGE_NOACCESS too.)
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    std::size_t n = 0;
    while (n < max) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(start + n), &region, sizeof region) == 0)
            break;
        if (region.State != MEM_COMMIT || (region.Protect & readable) == 0 ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
            break;
        const std::uintptr_t end =
            reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        n = std::min<std::size_t>(max, end - start);
    }
    return n;
}

// The private commit: memory the process holds, whether resident or not.
// Wine leaves PrivateUsage 0 and gives the same as PagefileUsage.
std::size_t held_bytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
        return 0;
    if (counters.PrivateUsage != 0) return counters.PrivateUsage;
    return counters.PagefileUsage != 0 ? counters.PagefileUsage : counters.WorkingSetSize;
}

} // namespace os
