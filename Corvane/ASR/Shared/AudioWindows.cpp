#include "Corvane/ASR/Shared/AudioWindows.hpp"

#include <algorithm>
#include <stdexcept>

#include "Corvane/ASR/Shared/SoundActivity.hpp"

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

void mergeUntimed(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens, const std::vector<int>& later,
                  SampleWindow second, const SoundActivity& activity) {
  const SampleWindow shared{second.start, std::min(first.end, second.end)};
  const auto expectedIn = [&](std::size_t tokens, SampleWindow window) {
    const auto sounding = activity.soundingSamples(window, shared);
    if (sounding.inWindow == 0) return 0.0;
    return static_cast<double>(tokens) * static_cast<double>(sounding.inPart) / static_cast<double>(sounding.inWindow);
  };
  TokenStreamMerging::joinOverStretch(joined, later,
                                      {firstTokens, expectedIn(firstTokens, first), expectedIn(later.size(), second)});
}

std::vector<int> decodeJoinedUntimed(
    int64_t totalSamples, const WindowPlan& plan,
    const std::function<std::optional<std::vector<int>>(SampleWindow, bool lastResort)>& decode,
    const UntimedJoin& join) {
  using Ids = std::vector<int>;
  const std::function<Ids(Ids, Ids, SampleWindow, SampleWindow)> joinHalves =
      [&](Ids earlier, Ids later, SampleWindow first, SampleWindow second) {
        join(earlier, first, earlier.size(), later, second);
        return earlier;
      };
  Ids joined;
  std::optional<SampleWindow> previous;
  std::size_t previousTokens = 0;
  for (const SampleWindow window : overlapping(totalSamples, plan.windowSamples, plan.hopSamples)) {
    Ids ids = decodeSplittingWhenFull<Ids>(window, plan.splitOverlapSamples, plan.shortestSamples, decode, joinHalves);
    const std::size_t tokens = ids.size();
    if (previous) {
      join(joined, *previous, previousTokens, ids, window);
    } else {
      joined = std::move(ids);
    }
    previous = window;
    previousTokens = tokens;
  }
  return joined;
}

std::vector<int> decodeJoinedUntimed(
    int64_t totalSamples, const WindowPlan& plan,
    const std::function<std::optional<std::vector<int>>(SampleWindow, bool lastResort)>& decode,
    const SoundActivity& activity) {
  return decodeJoinedUntimed(
      totalSamples, plan, decode,
      [&](std::vector<int>& joined, SampleWindow first, std::size_t firstTokens, const std::vector<int>& later,
          SampleWindow second) { mergeUntimed(joined, first, firstTokens, later, second, activity); });
}

}  // namespace corvane::AudioWindows
