#include "Corvane/ASR/Shared/AudioWindows.hpp"

#include <algorithm>
#include <stdexcept>

#include "Corvane/ASR/Shared/SoundActivity.hpp"

namespace corvane::AudioWindows {

namespace {

// How far from a shared stretch's edges a word they cut may sound: 0.3 s.
constexpr int64_t silenceMarginSamples = 4800;

}  // namespace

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
  const auto firstSound = activity.soundingSamples(first, shared),
             secondSound = activity.soundingSamples(second, shared);
  // Silent, where both windows carry sound elsewhere, away from the edges, where a word
  // that an edge cut may still sound, but for a room's echo of what was said before and
  // sound that barely clears a floor that wanders beside words far above it.
  const int64_t margin = std::min(silenceMarginSamples, shared.length() / 4);
  const SampleWindow inside{shared.start + margin, shared.end - margin};
  const bool silent = firstSound.inWindow > 0 && secondSound.inWindow > 0 && activity.soundingClearly(inside) == 0;
  const auto expectedIn = [&](std::size_t tokens, SampleWindow window, SoundActivity::Sounding sounding) {
    const SampleWindow part{std::max(window.start, shared.start), std::min(window.end, shared.end)};
    if (sounding.inWindow > 0) {
      if (!silent)
        return static_cast<double>(tokens) * static_cast<double>(sounding.inPart) /
               static_cast<double>(sounding.inWindow);
      // An echo, or sound that barely clears a floor that wanders, holds no word either, in
      // a stretch where nothing else sounds, nor anywhere else in the window: the ids are
      // spread over the sound that stands out clearly, in the stretch and in the whole
      // window alike.
      const int64_t clearInWindow = activity.soundingClearly(window);
      return clearInWindow > 0 ? static_cast<double>(tokens) * static_cast<double>(activity.soundingClearly(part)) /
                                     static_cast<double>(clearInWindow)
                               : 0.0;
    }
    // A window whose sound never stands out from its floor (a microphone far too quiet,
    // or a noise as loud as its speech) says nothing of where its ids lie: they are taken
    // as spread over all of it.
    return window.length() > 0
               ? static_cast<double>(tokens) * static_cast<double>(std::max<int64_t>(0, part.length())) /
                     static_cast<double>(window.length())
               : 0.0;
  };
  // A window's edge cuts a word only where sound runs across it, in the frames either side.
  const auto mayCut = [&](int64_t edge, SoundActivity::Sounding windowSound) {
    const auto across =
        activity.soundingSamples({edge - SoundActivity::frameSamples, edge + SoundActivity::frameSamples},
                                 {edge, edge + SoundActivity::frameSamples});
    return windowSound.inWindow == 0 || (across.inPart > 0 && across.inWindow > across.inPart);
  };
  TokenStreamMerging::joinOverStretch(
      joined, later,
      {firstTokens, expectedIn(firstTokens, first, firstSound), expectedIn(later.size(), second, secondSound), silent,
       mayCut(first.end, firstSound), mayCut(second.start, secondSound),
       silent && activity.soundingUnsurely(inside) > 0});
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
