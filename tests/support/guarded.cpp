/*
 * Reserves whole pages with one inaccessible page on either side, opens only the pages between,
 * and puts the bytes flush against the upper or lower guard, so that a step over that end faults;
 * the destructor unmaps the whole range.
 */
#include "guarded.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {
std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
} // namespace

guarded_buffer::guarded_buffer(std::size_t size, place where) : size_(size) {
    const std::size_t page = page_size();
    const std::size_t body = (size + page - 1) / page * page;
    map_size_ = body + 2 * page;
    map_ = mmap(nullptr, map_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) std::abort();
    auto* base = static_cast<std::uint8_t*>(map_);
    if (body != 0 && mprotect(base + page, body, PROT_READ | PROT_WRITE) != 0) std::abort();
    data_ = where == place::against_end ? base + page + body - size : base + page;
}

guarded_buffer::~guarded_buffer() { munmap(map_, map_size_); }
