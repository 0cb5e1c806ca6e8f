// plghost run --random N --seed S: a seeded sequence of calls whose trace
// depends on nothing but the seed and what the plug-in does, so that two
// builds of one plug-in (native, ARM, PE) can be compared by their traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class plugin_session;

// SplitMix64 (Steele, Lea and Flood), written out so that every build and
// every library gives the same numbers: the state advances by
// 0x9E3779B97F4A7C15, the output is the state mixed by
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//   z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//   z ^ (z >> 31)
// and a number below n is the output's top 32 bits modulo n.
class run_generator {
  public:
    explicit run_generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    std::uint32_t below(std::uint32_t n);

  private:
    std::uint64_t state_;
};

// CRC-32 as zlib and PNG compute it (reflected, polynomial 0xEDB88320).
std::uint32_t canvas_crc32(const std::uint8_t* bytes, std::size_t size);

inline constexpr std::uint32_t max_random_calls = 1000000;

// The first line of the trace, naming the run.
std::string random_run_header(std::uint32_t count, std::uint64_t seed);

// Makes `count` calls drawn by the generator on a loaded plug-in, each
// plg_update_submenu followed by a trace line with the canvas's CRC-32, then
// plg_destroy.
void run_random_calls(plugin_session& session, std::uint32_t count, std::uint64_t seed);

} // namespace host
