#pragma once
#include <cstdint>

namespace corvane {

// The published SplitMix64 generator: each draw adds 0x9E3779B97F4A7C15 to the state and
// mixes the sum. The synthesis engines seed their noise and sampling with it, so that one
// seed gives the same sequence on every machine.
struct SplitMix64 {
  static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;

  std::uint64_t state = 0;

  std::uint64_t next() {
    state += increment;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

}  // namespace corvane
