#include "Corvane/tests/support/RoomSound.hpp"

#include <algorithm>
#include <numbers>

namespace corvane::testing {

namespace {

constexpr double roomSampleRate = 16000;

// Fades of 20 ms at both ends of a sound of `length` samples.
float fade(std::size_t at, std::size_t length) {
  const auto ramp = static_cast<std::size_t>(0.02 * roomSampleRate);
  const std::size_t edge = std::min(at, length - 1 - at);
  return edge >= ramp ? 1.0f : static_cast<float>(edge) / static_cast<float>(ramp);
}

void addAtLevel(std::span<float> samples, std::vector<float> sound, double dbfs) {
  double power = 0;
  for (const float value : sound) power += static_cast<double>(value) * value;
  if (power <= 0) return;
  const auto gain = static_cast<float>(amplitudeOfDb(dbfs) / std::sqrt(power / static_cast<double>(sound.size())));
  for (std::size_t k = 0; k < sound.size() && k < samples.size(); ++k) samples[k] += gain * sound[k];
}

// A band-pass filter around 100 Hz, Q 1.5 (a biquad).
class BandPass {
 public:
  BandPass() {
    const double omega = 2 * std::numbers::pi * 100 / roomSampleRate, alpha = std::sin(omega) / 3;
    const double a0 = 1 + alpha;
    b0_ = alpha / a0;
    a1_ = -2 * std::cos(omega) / a0;
    a2_ = (1 - alpha) / a0;
  }
  float operator()(float in) {
    const double out = b0_ * (in - x2_) - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = in;
    y2_ = y1_;
    y1_ = out;
    return static_cast<float>(out);
  }

 private:
  double b0_, a1_, a2_, x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

}  // namespace

void addWhiteNoise(std::span<float> samples, double dbfs, std::mt19937& random) {
  std::normal_distribution<float> noise(0.0f, amplitudeOfDb(dbfs));
  for (float& sample : samples) sample += noise(random);
}

void addHum(std::span<float> samples, double dbfs, double hertz) {
  const double amplitude = std::numbers::sqrt2 * amplitudeOfDb(dbfs);
  const double step = 2 * std::numbers::pi * hertz / roomSampleRate;
  for (std::size_t k = 0; k < samples.size(); ++k)
    samples[k] += static_cast<float>(amplitude * std::sin(step * static_cast<double>(k)));
}

void amplifyAndClip(std::span<float> samples, float gain) {
  for (float& sample : samples) sample = std::clamp(sample * gain, -1.0f, 1.0f);
}

void addNonSpeech(std::span<float> samples, NonSpeech kind, double dbfs, std::mt19937& random) {
  if (samples.empty()) return;
  std::vector<float> sound(samples.size(), 0.0f);
  std::uniform_real_distribution<double> unit(0, 1);
  if (kind == NonSpeech::thumps) {
    // Bursts of 60 to 400 ms with gaps between them, of noise band-passed twice around
    // 100 Hz: a door, a chair, steps.
    std::normal_distribution<float> noise(0.0f, 1.0f);
    BandPass first, second;
    std::size_t at = 0;
    while (at < sound.size()) {
      const auto length =
          std::min(sound.size() - at, static_cast<std::size_t>((0.06 + 0.34 * unit(random)) * roomSampleRate));
      for (std::size_t k = 0; k < length; ++k) {
        const double decay = std::exp(-3.0 * static_cast<double>(k) / static_cast<double>(length));
        sound[at + k] = static_cast<float>(decay) * fade(k, length) * second(first(noise(random)));
      }
      at += length + static_cast<std::size_t>(0.15 * unit(random) * roomSampleRate);
    }
  } else {
    // Two notes at a time, a quarter to half a second each.
    const double notes[] = {110, 147, 165, 196, 220, 262, 294, 330};
    std::size_t at = 0;
    while (at < sound.size()) {
      const auto length =
          std::min(sound.size() - at, static_cast<std::size_t>((0.25 + 0.25 * unit(random)) * roomSampleRate));
      for (int voice = 0; voice < 2; ++voice) {
        const double step = 2 * std::numbers::pi * notes[static_cast<std::size_t>(unit(random) * 8)] / roomSampleRate;
        for (std::size_t k = 0; k < length; ++k)
          sound[at + k] += fade(k, length) * static_cast<float>(std::sin(step * static_cast<double>(k)));
      }
      at += length;
    }
  }
  addAtLevel(samples, std::move(sound), dbfs);
}

}  // namespace corvane::testing
