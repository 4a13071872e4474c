#include "Corvane/ASR/Shared/SoundActivity.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/VectorOps.hpp"

namespace corvane {

namespace {

// −130 dBFS: quieter than any microphone's own noise; digital silence stands at it.
constexpr float quietestPower = 1e-13f;
// The floor around a frame, from the quietest fifth of each second's frames: for what
// varies about a frame's mean, the lowest of those within two seconds either side. A
// noise's mean over a frame wanders far more from frame to frame (the square of a normal
// variable lies below 0.064 of its mean a fifth of the time), so the floor of the means
// stands for their average: the middle of those five seconds, scaled.
constexpr std::size_t floorBlockFrames = 50;
constexpr std::size_t floorReachBlocks = 2;
constexpr double floorQuantile = 0.2;
constexpr float meanFloorScale = 1 / 0.0642f;
// How far above the floor a frame's varying power (4 dB) or the power of its mean
// (12 dB, where a noise's mean stands about once in 1,000 frames) must stand.
constexpr float varyingMargin = 2.5f;
constexpr float meanMargin = 16.0f;

// For each frame of `powers`, the floor around it: of the quiet fifths of the seconds
// within reach, the lowest, or (`middle`) the middle one.
std::vector<float> floorsAround(const std::vector<float>& powers, bool middle) {
  const std::size_t blocks = (powers.size() + floorBlockFrames - 1) / floorBlockFrames;
  std::vector<float> quietest(blocks), block;
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto from = powers.begin() + static_cast<std::ptrdiff_t>(b * floorBlockFrames);
    block.assign(from,
                 from + static_cast<std::ptrdiff_t>(std::min(floorBlockFrames, powers.size() - b * floorBlockFrames)));
    const auto at = block.begin() + static_cast<std::ptrdiff_t>(floorQuantile * static_cast<double>(block.size()));
    std::nth_element(block.begin(), at, block.end());
    quietest[b] = *at;
  }
  std::vector<float> floors(powers.size()), near;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b - std::min(b, floorReachBlocks), last = std::min(blocks - 1, b + floorReachBlocks);
    near.assign(quietest.begin() + static_cast<std::ptrdiff_t>(first),
                quietest.begin() + static_cast<std::ptrdiff_t>(last + 1));
    const auto at = middle ? near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2) : near.begin();
    std::nth_element(near.begin(), at, near.end());
    std::fill(floors.begin() + static_cast<std::ptrdiff_t>(b * floorBlockFrames),
              floors.begin() + static_cast<std::ptrdiff_t>(std::min(powers.size(), (b + 1) * floorBlockFrames)), *at);
  }
  return floors;
}

}  // namespace

SoundActivity::SoundActivity(std::span<const float> samples) : totalSamples_(static_cast<int64_t>(samples.size())) {
  const std::size_t frames = (samples.size() + frameSamples - 1) / frameSamples;
  std::vector<float> meanPowers(frames), varyingPowers(frames), deviations(frameSamples);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * frameSamples, count = std::min<std::size_t>(frameSamples, samples.size() - start);
    const float mean = platform::dsp::mean(samples.data() + start, count);
    meanPowers[k] = mean * mean;
    // About the mean itself, so that a large steady part leaves no rounding behind.
    platform::dsp::addScalar(samples.data() + start, -mean, deviations.data(), count);
    varyingPowers[k] = platform::dsp::sumOfSquares(deviations.data(), count) / static_cast<float>(count);
  }
  judge(meanPowers, varyingPowers);
}

SoundActivity SoundActivity::ofFrameEnergies(std::vector<float> meanSquares) {
  SoundActivity activity;
  activity.totalSamples_ = static_cast<int64_t>(meanSquares.size()) * frameSamples;
  activity.judge(std::vector<float>(meanSquares.size(), 0.0f), meanSquares);
  return activity;
}

void SoundActivity::judge(const std::vector<float>& meanPowers, const std::vector<float>& varyingPowers) {
  const std::vector<float> varyingFloors = floorsAround(varyingPowers, false),
                           meanFloors = floorsAround(meanPowers, true);
  const std::size_t frames = varyingPowers.size();
  std::vector<bool> standsOut(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const float varyingFloor = std::max(varyingFloors[k], quietestPower);
    const float meanFloor = std::max(meanFloorScale * meanFloors[k], quietestPower);
    standsOut[k] = varyingPowers[k] > varyingMargin * varyingFloor || meanPowers[k] > meanMargin * meanFloor;
  }
  // A frame that stands out alone, 20 ms between two that do not, is a click or the floor
  // wandering, not a word.
  sounding_.resize(frames);
  soundingBefore_.assign(frames + 1, 0);
  for (std::size_t k = 0; k < frames; ++k) {
    sounding_[k] = standsOut[k] && ((k > 0 && standsOut[k - 1]) || (k + 1 < frames && standsOut[k + 1]));
    soundingBefore_[k + 1] = soundingBefore_[k] + (sounding_[k] ? 1 : 0);
  }
}

int64_t SoundActivity::soundingIn(SampleWindow stretch) const {
  const int64_t start = std::max<int64_t>(0, stretch.start), end = std::min(totalSamples_, stretch.end);
  if (end <= start) return 0;
  const auto firstFrame = static_cast<std::size_t>(start / frameSamples);
  const auto lastFrame = static_cast<std::size_t>((end - 1) / frameSamples);
  if (firstFrame == lastFrame) return sounding_[firstFrame] ? end - start : 0;
  const int64_t inFirst = sounding_[firstFrame] ? static_cast<int64_t>(firstFrame + 1) * frameSamples - start : 0;
  const int64_t inLast = sounding_[lastFrame] ? end - static_cast<int64_t>(lastFrame) * frameSamples : 0;
  return inFirst + inLast + (soundingBefore_[lastFrame] - soundingBefore_[firstFrame + 1]) * frameSamples;
}

SoundActivity::Sounding SoundActivity::soundingSamples(SampleWindow window, SampleWindow part) const {
  return {soundingIn(window), soundingIn({std::max(window.start, part.start), std::min(window.end, part.end)})};
}

}  // namespace corvane
