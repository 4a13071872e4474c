#include "Corvane/ASR/Shared/SoundActivity.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/VectorOps.hpp"

namespace corvane {

namespace {

// −100 dBFS: digital silence is no quieter than this.
constexpr float silentMeanSquare = 1e-10f;
// −70 dBFS: a window whose loudest frame is quieter holds no sound worth the name.
constexpr float quietestLoudest = 1e-7f;
constexpr double floorPercentile = 0.1;
// How far, in decibels, from the floor to the loudest frame a frame must stand.
constexpr double soundingFraction = 0.3;

}  // namespace

SoundActivity::SoundActivity(std::span<const float> samples) {
  meanSquares_.reserve((samples.size() + frameSamples - 1) / frameSamples);
  for (std::size_t start = 0; start < samples.size(); start += frameSamples) {
    const std::size_t count = std::min<std::size_t>(frameSamples, samples.size() - start);
    meanSquares_.push_back(platform::dsp::sumOfSquares(samples.data() + start, count) / static_cast<float>(count));
  }
}

SoundActivity SoundActivity::ofFrameEnergies(std::vector<float> meanSquares) {
  SoundActivity activity;
  activity.meanSquares_ = std::move(meanSquares);
  return activity;
}

SoundActivity::Sounding SoundActivity::soundingSamples(SampleWindow window, SampleWindow part) const {
  // The frames that `stretch` touches: the first one's index and the frames.
  const auto frames = [this](SampleWindow stretch) {
    const auto total = static_cast<int64_t>(meanSquares_.size());
    const int64_t first = std::clamp<int64_t>(stretch.start / frameSamples, 0, total);
    const int64_t end = std::clamp<int64_t>((stretch.end + frameSamples - 1) / frameSamples, first, total);
    return std::pair(first, std::span<const float>(meanSquares_)
                                .subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)));
  };
  const std::span<const float> windowFrames = frames(window).second;
  if (windowFrames.empty() || window.length() <= 0) return {};
  std::vector<float> judged(windowFrames.begin(), windowFrames.end());
  const float loudest = *std::max_element(judged.begin(), judged.end());
  if (loudest < quietestLoudest) return {};
  const auto floorAt =
      judged.begin() + static_cast<std::ptrdiff_t>(floorPercentile * static_cast<double>(judged.size()));
  std::nth_element(judged.begin(), floorAt, judged.end());
  const double floor = std::max(*floorAt, silentMeanSquare);
  // The fraction of the way in decibels is a weighted geometric mean of the energies; in
  // a window of even loudness every frame is at it, and sounds.
  const auto threshold =
      static_cast<float>(std::pow(floor, 1 - soundingFraction) * std::pow(loudest, soundingFraction));
  const auto countIn = [&](SampleWindow stretch) {
    int64_t sounding = 0;
    if (stretch.length() <= 0) return sounding;
    const auto [first, stretchFrames] = frames(stretch);
    for (std::size_t k = 0; k < stretchFrames.size(); ++k) {
      if (stretchFrames[k] < threshold) continue;
      const int64_t frameStart = (first + static_cast<int64_t>(k)) * frameSamples;
      sounding += std::min(stretch.end, frameStart + frameSamples) - std::max(stretch.start, frameStart);
    }
    return sounding;
  };
  return {countIn(window), countIn(part)};
}

}  // namespace corvane
