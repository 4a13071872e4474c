#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

// Which global speaker slot each slot of a window's track stands for: the
// permutation whose slots agree most over the frames both tracks cover.
struct SortformerSpeakerStitcher {
  // `global` and `window`: probabilities of the same `frames` frames, frame-major,
  // `numSpeakers` per frame. Returns the global slot of each window slot; the
  // identity when there is nothing to compare (no frames, too few values).
  static std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                             std::int64_t frames, std::int64_t numSpeakers);
};

}  // namespace corvane
