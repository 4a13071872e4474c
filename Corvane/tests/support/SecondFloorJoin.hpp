#pragma once
// An earlier join of the recognizers' untimed window ids, kept as a reference for the
// tests of the join that replaced it. Its sound measure took the floor around a 20 ms
// frame from the quietest fifth of each second's frames, the lowest of those within two
// seconds either side, and a frame sounded where it stood out from it by 4 dB in what
// varies about its mean or by 12 dB in its mean; it knew nothing of a floor that steps, an
// echo or sound that barely clears the floor. A stretch two windows share was silent where
// nothing sounded away from its edges, and there each id a window put beyond twice its
// expected count weighed one against a meeting, however many.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/ASR/Shared/AudioWindows.hpp"

namespace corvane::testing {

class SecondFloorJoin {
 public:
  // The sound of the whole recording.
  explicit SecondFloorJoin(std::span<const float> samples);

  // `joined` ends with the `firstTokens` ids of window `first`; `later` holds those of
  // `second`. Joins them in place.
  void mergeUntimed(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens,
                    const std::vector<int>& later, SampleWindow second) const;

 private:
  // Samples of `stretch` in sounding frames.
  int64_t soundingIn(SampleWindow stretch) const;

  int64_t totalSamples_ = 0;
  std::vector<bool> sounding_;
  // Sounding frames before each frame.
  std::vector<int64_t> soundingBefore_;
};

}  // namespace corvane::testing
