#include "Corvane/ASR/Shared/AudioWindows.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvane::AudioWindows {

std::vector<SampleWindow> overlapping(int64_t totalSamples, int64_t windowSamples, int64_t hopSamples) {
  if (hopSamples <= 0 || hopSamples > windowSamples)
    throw std::invalid_argument("Window hop must be positive and at most the window length");
  const int64_t total = std::max<int64_t>(0, totalSamples);
  std::vector<SampleWindow> windows;
  for (int64_t start = 0;; start += hopSamples) {
    windows.push_back({start, std::min(total, start + windowSamples)});
    if (start + windowSamples >= total) break;
  }
  return windows;
}

std::pair<SampleWindow, SampleWindow> halves(SampleWindow window, int64_t overlapSamples) {
  const int64_t shared = std::clamp<int64_t>(overlapSamples, 0, window.length() / 4);
  const int64_t middle = window.start + window.length() / 2;
  return {{window.start, middle + shared / 2}, {middle - (shared - shared / 2), window.end}};
}

}  // namespace corvane::AudioWindows
