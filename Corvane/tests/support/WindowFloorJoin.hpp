#pragma once
// An earlier join of the recognizers' untimed window ids, kept as a reference for the
// tests of the join that replaced it. It judged a window's sound against that window's
// own floor: a 20 ms frame sounded where its mean square lay at least 30% of the way, in
// dB, from the window's tenth percentile to its loudest frame, and a window whose loudest
// frame was below −70 dBFS had none. Each window's ids were taken as spread over its
// sounding samples, which gave how many of them the stretch two windows share holds.
// Every way the earlier window's last ids can line up with the later window's first ones
// (matching, substituting, inserting and leaving out ids; an edit a quarter at the two cut
// edges) was weighed by the matched ids that tell where the windows meet, less one for
// each id a window puts in the stretch beyond twice its expected count or short of half
// of it, give or take 0.4 of an id; the best won, the one nearest the expected counts of
// equal ones, joined at its matched id nearest its middle. Where none weighed more than
// nothing, the windows were joined where the expected counts put the middle of the
// stretch.
#include <cstddef>
#include <span>
#include <vector>

#include "Corvane/ASR/Shared/AudioWindows.hpp"

namespace corvane::testing {

class WindowFloorJoin {
 public:
  // The sound of the whole recording.
  explicit WindowFloorJoin(std::span<const float> samples);

  // The join itself: `joined` ends with the `earlierWindowTokens` ids of the earlier
  // window, the shared stretch is expected to hold `earlierExpected` of them and
  // `laterExpected` of `later`'s.
  static void joinOverStretch(std::vector<int>& joined, const std::vector<int>& later, std::size_t earlierWindowTokens,
                              double earlierExpected, double laterExpected);

  // `joined` ends with the `firstTokens` ids of window `first`; `later` holds those of
  // `second`. Joins them in place.
  void mergeUntimed(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens,
                    const std::vector<int>& later, SampleWindow second) const;

 private:
  struct Sounding {
    int64_t inWindow = 0;
    int64_t inPart = 0;
  };
  Sounding soundingSamples(SampleWindow window, SampleWindow part) const;

  // The mean square of every 20 ms frame.
  std::vector<float> meanSquares_;
};

}  // namespace corvane::testing
