// The validator's random numbers: deterministic on every platform and
// standard library, so that a seed replays.
#pragma once

#include <cstdint>

namespace validate {

class rng {
  public:
    explicit rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : std::uint32_t(next() % n); }
    std::int32_t between(std::int32_t lo, std::int32_t hi) { // inclusive
        return std::int32_t(std::int64_t(lo) + std::int64_t(next() % (std::uint64_t(std::int64_t(hi) - lo) + 1)));
    }

  private:
    std::uint64_t state_;
};

} // namespace validate
