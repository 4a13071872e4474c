#include "Corvane/ASR/Shared/SoundActivity.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

namespace corvane {

namespace {

// −130 dBFS: quieter than any microphone's own noise; digital silence stands at it.
constexpr float quietestPower = 1e-13f;
// The floor of the room on each side of a frame, from the quietest fifth of the frames of
// each second (a second starting every 200 ms): for what varies about a frame's mean, the
// lowest of the seconds that end within 1.6 s before the frame, and of those that start
// within 1.6 s after it. A frame stands out only from the floor on both sides, so a noise
// that starts (a fan, a cycle of air conditioning, music) is the floor from where it
// starts, one that stops is until it stops, and one that lasts two seconds or more is
// floor all through. A noise's mean over a frame wanders far more from frame to frame (the
// square of a normal variable lies below 0.064 of its mean a fifth of the time), so the
// floor of the means stands for their average: on each side the middle of those seconds,
// scaled.
constexpr std::size_t floorWindowFrames = 50;
constexpr std::size_t floorStepFrames = 10;
constexpr std::size_t floorReachFrames = 80;
constexpr double floorQuantile = 0.2;
constexpr float meanFloorScale = 1 / 0.0642f;
// Speech so dense all through a second that its quiet fifth is speech too still leaves
// gaps between its words, all through the second: where the quietest frame of each third
// of the second lies 20 dB or more below its quiet fifth, what varies there has its floor
// in the loudest of those three (not where a noise stops or starts within the second, nor
// at digital silence, which a recording may start or stop with beside the room's floor;
// the gaps of a crowd's babble, its voices falling silent together, come seldom so).
constexpr float gapDepth = 100.0f;
constexpr std::size_t gapParts = 3;
// How far above the floor a frame's varying power or the power of its mean (12 dB, where
// a noise's mean stands about once in 1,000 frames) must stand. What varies clears a
// steady floor (a fan, a microphone's hiss, a hum: in every second within reach the quiet
// fifth lies within 1.5 dB of the quietest frame) by 3 dB, and one that wanders
// (music, a crowd) by 6 dB, as those wander by less about their quiet fifth.
constexpr float steadySpread = 1.41f;
constexpr float steadyMargin = 2.0f;
constexpr float varyingMargin = 4.0f;
constexpr float meanMargin = 16.0f;
// A room's echo dies away by 60 dB in a second or less, and is no louder than the sound
// it follows: a frame whose power stays below what the frames before it leave, dying away
// by 1 dB a frame (60 dB in 1.2 s), is their echo; a sound that goes on or rises is not.
// An echo ends where the room has fallen to its floor: a soft word after that is heard;
// and it holds no more than the room does: a frame's echo lies at most 6 dB above the
// frame before it (an echo's power wanders from frame to frame, but not by more), so a
// soft word after the room has fallen far below the loud one is heard too.
const float echoDecayPerFrame = std::pow(10.0f, -0.1f);
constexpr float echoAboveFrame = 4.0f;
// Sound is sure where it stands out from a steady floor at all (a steady floor does not
// wander up by chance, so a far talker a few dB above a quiet room is sound), and from a
// floor that wanders where it stands out clearly: by at least a fifth, in dB, of what the
// most prominent tenth of the frames that stand out within 5 s stand out by (counted to
// 50 dB at most). A crowd's babble or music that barely clears its own wandering floor
// beside words that stand far above it is unsure; where everything stands out as little
// (words in a loud hum), it is as sure as anything there.
constexpr float clearShare = 0.2f;
constexpr double prominentShare = 0.1;
constexpr std::size_t prominenceReachFrames = 250;
constexpr std::size_t mostProminentDb = 50;

// Of each second (one starting at every step, the last one at the recording's end): its
// quiet fifth, or the floor in the gaps between its words where it has them (`gaps`), and
// how far its quiet fifth lies above its quietest frame (its spread, 1 or more).
struct QuietOfSeconds {
  std::vector<float> floors, spreads;
};
QuietOfSeconds quietOfSeconds(const std::vector<float>& powers, bool gaps) {
  const std::size_t frames = powers.size();
  const std::size_t length = std::min(floorWindowFrames, frames), lastStart = frames - length;
  const std::size_t steps = (lastStart + floorStepFrames - 1) / floorStepFrames + 1;
  QuietOfSeconds quiet{std::vector<float>(steps), std::vector<float>(steps)};
  std::vector<float> window;
  for (std::size_t step = 0; step < steps; ++step) {
    const auto from = powers.begin() + static_cast<std::ptrdiff_t>(std::min(step * floorStepFrames, lastStart));
    window.assign(from, from + static_cast<std::ptrdiff_t>(length));
    const float quietest = *std::min_element(window.begin(), window.end());
    // The loudest of the quietest frames of the second's parts.
    float gap = quietest;
    for (std::size_t part = 0; part < gapParts && length >= gapParts; ++part)
      gap = std::max(gap,
                     *std::min_element(window.begin() + static_cast<std::ptrdiff_t>(part * length / gapParts),
                                       window.begin() + static_cast<std::ptrdiff_t>((part + 1) * length / gapParts)));
    const auto at = window.begin() + static_cast<std::ptrdiff_t>(floorQuantile * static_cast<double>(length));
    std::nth_element(window.begin(), at, window.end());
    quiet.floors[step] = gaps && gap > quietestPower && *at > gapDepth * gap ? gap : *at;
    quiet.spreads[step] = std::max(*at, quietestPower) / std::max(quietest, quietestPower);
  }
  return quiet;
}

// Of the seconds within reach of a frame.
enum class Pick : uint8_t { lowest, middle, highest };

// A value for each frame that is one for the frame at each step and another for the frames
// after it up to the next step.
class PerFrame {
 public:
  explicit PerFrame(std::size_t steps) : atStep_(steps), afterStep_(steps) {}
  float operator[](std::size_t frame) const {
    const std::size_t step = frame / floorStepFrames;
    return frame % floorStepFrames == 0 ? atStep_[step] : afterStep_[step];
  }
  void set(std::size_t step, float atStep, float afterStep) {
    atStep_[step] = atStep;
    afterStep_[step] = afterStep;
  }

 private:
  std::vector<float> atStep_, afterStep_;
};

// For each of `frames` frames, from what `perSecond` gives each second starting at a
// step: of the seconds that end within reach before it and of those that start within
// reach after it, the lowest, middle or highest on each side, and the higher of the two
// sides. The seconds lie inside the recording, so that near its ends a side reaches past
// the frame.
PerFrame aroundEachFrame(const std::vector<float>& perSecond, std::size_t frames, Pick pick) {
  const std::size_t steps = perSecond.size();
  // Of the seconds starting at steps `first` … `last` (those outside the recording taken
  // as its first or last).
  std::vector<float> near;
  const auto pickOf = [&](std::ptrdiff_t first, std::ptrdiff_t last) {
    const auto clamped = [&](std::ptrdiff_t step) {
      return perSecond.begin() + std::clamp<std::ptrdiff_t>(step, 0, static_cast<std::ptrdiff_t>(steps) - 1);
    };
    near.assign(clamped(first), clamped(last) + 1);
    const std::size_t index = pick == Pick::lowest ? 0 : pick == Pick::middle ? (near.size() - 1) / 2 : near.size() - 1;
    const auto at = near.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(near.begin(), at, near.end());
    return *at;
  };
  constexpr auto reachSteps = static_cast<std::ptrdiff_t>(floorReachFrames / floorStepFrames);
  constexpr auto windowSteps = static_cast<std::ptrdiff_t>(floorWindowFrames / floorStepFrames);
  PerFrame around((frames + floorStepFrames - 1) / floorStepFrames);
  for (std::size_t from = 0; from < frames; from += floorStepFrames) {
    // The frame at step `here` and those after it up to the next step: the seconds that
    // end by `here` before them, and after them those that start from `here` (from the
    // next step, for all but the first).
    const auto here = static_cast<std::ptrdiff_t>(from / floorStepFrames);
    const float before = pickOf(here - reachSteps, here - windowSteps);
    around.set(static_cast<std::size_t>(here), std::max(before, pickOf(here, here + reachSteps - windowSteps)),
               std::max(before, pickOf(here + 1, here + 1 + reachSteps - windowSteps)));
  }
  return around;
}

// The recording's steady offset: the middle of the means of the frames at the floor of
// what varies. An offset that a converter adds says nothing of sound.
float steadyOffset(const std::vector<float>& means, const std::vector<float>& varyingPowers,
                   const PerFrame& varyingFloors) {
  std::vector<float> quietMeans;
  for (std::size_t k = 0; k < means.size(); ++k)
    if (varyingPowers[k] <= varyingFloors[k]) quietMeans.push_back(means[k]);
  if (quietMeans.empty()) return 0.0f;
  // The lower of two middles: of frames half quiet and half words whose power lies in
  // their mean, a quiet one.
  const auto at = quietMeans.begin() + static_cast<std::ptrdiff_t>((quietMeans.size() - 1) / 2);
  std::nth_element(quietMeans.begin(), at, quietMeans.end());
  return *at;
}

// For each frame, whether it stands out clearly (see above), from how far each frame stands
// out above its floor, in dB (`rises`; below 0 for one that does not).
std::vector<bool> standsOutClearly(const std::vector<float>& rises) {
  const std::size_t frames = rises.size();
  // How many of the frames within reach that stand out do so by each whole dB.
  std::array<int64_t, mostProminentDb + 1> counts{};
  int64_t counted = 0;
  const auto count = [&](std::size_t frame, int64_t change) {
    if (rises[frame] < 0) return;
    counts[static_cast<std::size_t>(std::min(static_cast<float>(mostProminentDb), rises[frame]))] += change;
    counted += change;
  };
  std::vector<bool> clear(frames);
  std::size_t entered = 0, left = 0;
  for (std::size_t from = 0; from < frames; from += floorStepFrames) {
    // The frames from `from` to the next step, and those within reach of them.
    const std::size_t to = std::min(frames, from + floorStepFrames);
    for (; entered < std::min(frames, to + prominenceReachFrames); ++entered) count(entered, 1);
    for (; left + prominenceReachFrames < from; ++left) count(left, -1);
    std::size_t prominent = 0;
    for (int64_t below = 0; prominent < mostProminentDb; ++prominent) {
      below += counts[prominent];
      if (static_cast<double>(below) > (1 - prominentShare) * static_cast<double>(counted)) break;
    }
    for (std::size_t k = from; k < to; ++k) clear[k] = rises[k] >= clearShare * static_cast<float>(prominent);
  }
  return clear;
}

// Of those that `marks` marks, the frames kept: all but a frame marked alone, 20 ms
// between two that are not (a click or the floor wandering, not a word).
std::vector<bool> keptMarks(const std::vector<bool>& marks) {
  const std::size_t frames = marks.size();
  std::vector<bool> kept(frames);
  for (std::size_t k = 0; k < frames; ++k)
    kept[k] = marks[k] && ((k > 0 && marks[k - 1]) || (k + 1 < frames && marks[k + 1]));
  return kept;
}

}  // namespace

SoundActivity::SoundActivity(std::span<const float> samples) : totalSamples_(static_cast<int64_t>(samples.size())) {
  const std::size_t frames = (samples.size() + frameSamples - 1) / frameSamples;
  std::vector<float> means(frames), varyingPowers(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * frameSamples, count = std::min<std::size_t>(frameSamples, samples.size() - start);
    // In one pass, four sums at a time; in double, so that a large steady part leaves no
    // rounding behind in what varies about it.
    const float* frame = samples.data() + start;
    double sums[4] = {}, squares[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        const double value = frame[i + lane];
        sums[lane] += value;
        squares[lane] += value * value;
      }
    }
    for (; i < count; ++i) {
      sums[0] += frame[i];
      squares[0] += static_cast<double>(frame[i]) * frame[i];
    }
    const double n = static_cast<double>(count), mean = (sums[0] + sums[1] + sums[2] + sums[3]) / n;
    means[k] = static_cast<float>(mean);
    varyingPowers[k] =
        static_cast<float>(std::max(0.0, (squares[0] + squares[1] + squares[2] + squares[3]) / n - mean * mean));
  }
  judge(means, varyingPowers);
}

SoundActivity SoundActivity::ofFrameEnergies(std::vector<float> meanSquares) {
  SoundActivity activity;
  activity.totalSamples_ = static_cast<int64_t>(meanSquares.size()) * frameSamples;
  activity.judge({}, meanSquares);
  return activity;
}

void SoundActivity::judge(const std::vector<float>& means, const std::vector<float>& varyingPowers) {
  const std::size_t frames = varyingPowers.size();
  if (frames == 0) return;
  const QuietOfSeconds varying = quietOfSeconds(varyingPowers, true);
  const PerFrame varyingFloors = aroundEachFrame(varying.floors, frames, Pick::lowest);
  const PerFrame spreads = aroundEachFrame(varying.spreads, frames, Pick::highest);
  const PerFrame leastSpreads = aroundEachFrame(varying.spreads, frames, Pick::lowest);
  // Frames without a mean (`means` empty) stand out by what varies alone.
  std::vector<float> meanPowers;
  if (!means.empty()) {
    const float offset = steadyOffset(means, varyingPowers, varyingFloors);
    meanPowers.resize(frames);
    for (std::size_t k = 0; k < frames; ++k) meanPowers[k] = (means[k] - offset) * (means[k] - offset);
  }
  std::optional<PerFrame> meanFloors;
  if (!meanPowers.empty()) meanFloors = aroundEachFrame(quietOfSeconds(meanPowers, false).floors, frames, Pick::middle);
  const auto meanPower = [&](std::size_t k) { return meanFloors ? meanPowers[k] : 0.0f; };
  std::vector<bool> standsOut(frames), soundsClearly(frames), unsure(frames);
  // How far each frame stands out above its floor, in dB, in the part that stands out more.
  std::vector<float> rises(frames, -1.0f);
  for (std::size_t k = 0; k < frames; ++k) {
    const float varyingFloor = std::max(varyingFloors[k], quietestPower);
    const float meanFloor = std::max(meanFloorScale * (meanFloors ? (*meanFloors)[k] : 0.0f), quietestPower);
    const float margin = spreads[k] <= steadySpread ? steadyMargin : varyingMargin;
    standsOut[k] = varyingPowers[k] > margin * varyingFloor || meanPower(k) > meanMargin * meanFloor;
    if (standsOut[k]) rises[k] = 10 * std::log10(std::max(varyingPowers[k] / varyingFloor, meanPower(k) / meanFloor));
  }
  const std::vector<bool> clear = standsOutClearly(rises);
  // What the frames before leave, dying away as a room's echo does at the slowest.
  float echo = 0;
  for (std::size_t k = 0; k < frames; ++k) {
    const float power = varyingPowers[k] + meanPower(k);
    const bool sure = clear[k] || spreads[k] <= steadySpread;
    soundsClearly[k] = standsOut[k] && sure && power > echo;
    // Unsure of the silence: sound that barely clears a floor that wanders and is no echo,
    // or a floor that wanders in every second within reach (music, a crowd), under which
    // softer words hide; over a steady floor any word would stand out.
    unsure[k] = standsOut[k] ? !sure && power > echo : leastSpreads[k] > steadySpread;
    echo = standsOut[k] ? echoDecayPerFrame * std::max(std::min(echo, echoAboveFrame * power), power) : 0;
  }
  sounding_ = FrameMarks(keptMarks(standsOut));
  clearly_ = FrameMarks(keptMarks(soundsClearly));
  unsurely_ = FrameMarks(keptMarks(unsure));
}

SoundActivity::FrameMarks::FrameMarks(const std::vector<bool>& marks)
    : bits_((marks.size() + 63) / 64, 0), before_(bits_.size() + 1, 0) {
  for (std::size_t k = 0; k < marks.size(); ++k)
    if (marks[k]) bits_[k / 64] |= uint64_t{1} << (k % 64);
  for (std::size_t block = 0; block < bits_.size(); ++block)
    before_[block + 1] = before_[block] + static_cast<uint32_t>(std::popcount(bits_[block]));
}

uint32_t SoundActivity::FrameMarks::before(std::size_t frame) const {
  const std::size_t block = frame / 64, within = frame % 64;
  return before_[block] + (within == 0 ? 0 : static_cast<uint32_t>(std::popcount(bits_[block] << (64 - within))));
}

bool SoundActivity::FrameMarks::marks(std::size_t frame) const { return (bits_[frame / 64] >> (frame % 64)) & 1; }

// Samples of `stretch` in frames that `marks` marks.
int64_t SoundActivity::markedIn(SampleWindow stretch, const FrameMarks& marks) const {
  const int64_t start = std::max<int64_t>(0, stretch.start), end = std::min(totalSamples_, stretch.end);
  if (end <= start) return 0;
  const auto firstFrame = static_cast<std::size_t>(start / frameSamples);
  const auto lastFrame = static_cast<std::size_t>((end - 1) / frameSamples);
  if (firstFrame == lastFrame) return marks.marks(firstFrame) ? end - start : 0;
  const int64_t inFirst = marks.marks(firstFrame) ? static_cast<int64_t>(firstFrame + 1) * frameSamples - start : 0;
  const int64_t inLast = marks.marks(lastFrame) ? end - static_cast<int64_t>(lastFrame) * frameSamples : 0;
  return inFirst + inLast + static_cast<int64_t>(marks.before(lastFrame) - marks.before(firstFrame + 1)) * frameSamples;
}

SoundActivity::Sounding SoundActivity::soundingSamples(SampleWindow window, SampleWindow part) const {
  return {markedIn(window, sounding_),
          markedIn({std::max(window.start, part.start), std::min(window.end, part.end)}, sounding_)};
}

int64_t SoundActivity::soundingClearly(SampleWindow stretch) const { return markedIn(stretch, clearly_); }

int64_t SoundActivity::soundingUnsurely(SampleWindow stretch) const { return markedIn(stretch, unsurely_); }

}  // namespace corvane
