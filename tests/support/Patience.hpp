#pragma once
#include <chrono>

namespace vesk::testing {

// How long a test waits for an event it needs before it calls it missing. The machine
// that runs the tests is shared and may be loaded far beyond its cores (a sanitizer
// build on top), so this is no measure of speed: only a hang reaches it. A promise of
// promptness is checked by the order of events, or measured in a benchmark.
inline constexpr std::chrono::seconds patience{60};

}  // namespace vesk::testing
