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

int64_t SoundActivity::soundingSamples(SampleWindow part, SampleWindow window) const {
  const auto frames = [this](SampleWindow stretch) {
    const int64_t total = static_cast<int64_t>(meanSquares_.size());
    const int64_t first = std::clamp<int64_t>(stretch.start / frameSamples, 0, total);
    const int64_t end = std::clamp<int64_t>((stretch.end + frameSamples - 1) / frameSamples, first, total);
    return std::span<const float>(meanSquares_)
        .subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
  };
  std::vector<float> judged(frames(window).begin(), frames(window).end());
  if (judged.empty() || part.length() <= 0) return 0;
  const float loudest = *std::max_element(judged.begin(), judged.end());
  if (loudest < quietestLoudest) return 0;
  const auto floorAt =
      judged.begin() + static_cast<std::ptrdiff_t>(floorPercentile * static_cast<double>(judged.size()));
  std::nth_element(judged.begin(), floorAt, judged.end());
  const double floor = std::max(*floorAt, silentMeanSquare);
  // The fraction of the way in decibels is a weighted geometric mean of the energies; in
  // a window of even loudness every frame is at it, and sounds.
  const auto threshold =
      static_cast<float>(std::pow(floor, 1 - soundingFraction) * std::pow(loudest, soundingFraction));

  int64_t sounding = 0;
  const int64_t firstFrame = std::max<int64_t>(0, part.start / frameSamples);
  const std::span<const float> partFrames = frames(part);
  for (std::size_t k = 0; k < partFrames.size(); ++k) {
    if (partFrames[k] < threshold) continue;
    const int64_t frameStart = (firstFrame + static_cast<int64_t>(k)) * frameSamples;
    sounding += std::min(part.end, frameStart + frameSamples) - std::max(part.start, frameStart);
  }
  return sounding;
}

}  // namespace corvane
