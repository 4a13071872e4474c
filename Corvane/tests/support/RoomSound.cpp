/*
 * Synthesises room and microphone effects at 16 kHz and applies them to the caller's samples in
 * place. Generated sounds that need levelling are first built in a buffer of their own, so their
 * RMS is measured apart from what the samples already hold. Nothing is kept between calls but the
 * state of the caller's random generator, so the same seed repeats a result only with the same
 * calls in the same order. That order also shapes the sound: reverberation echoes whatever was
 * laid down before it, and clipping flattens the mix as it stands at that moment.
 */
#include "Corvane/tests/support/RoomSound.hpp"

#include <algorithm>
#include <numbers>

#include "platform/dsp/Dft.hpp"

namespace corvane::testing {

namespace {

constexpr double roomSampleRate = 16000;

// Fades of 20 ms at both ends of a sound of `length` samples.
float fade(std::size_t at, std::size_t length) {
  const auto ramp = static_cast<std::size_t>(0.02 * roomSampleRate);
  // Needs at < length, or the unsigned subtraction wraps. The first and last samples get 0, and a
  // sound of 640 samples or fewer never reaches full gain: one of 201 peaks at 100/320.
  const std::size_t edge = std::min(at, length - 1 - at);
  return edge >= ramp ? 1.0f : static_cast<float>(edge) / static_cast<float>(ramp);
}

// Scales `sound` by the wanted amplitude over its own RMS, gaps included: an RMS of 0.5 asked for
// at -20 dB gets a gain of 0.1 / 0.5 = 0.2.
void addAtLevel(std::span<float> samples, std::vector<float> sound, double dbfs) {
  double power = 0;
  for (const float value : sound) power += static_cast<double>(value) * value;
  // A silent or empty sound has no level to scale from; going on would divide by zero.
  if (power <= 0) return;
  const auto gain = static_cast<float>(amplitudeOfDb(dbfs) / std::sqrt(power / static_cast<double>(sound.size())));
  for (std::size_t k = 0; k < sound.size() && k < samples.size(); ++k) samples[k] += gain * sound[k];
}

// A band-pass filter around `hertz` (a biquad).
class BandPass {
 public:
  explicit BandPass(double hertz = 100, double q = 1.5) {
    const double omega = 2 * std::numbers::pi * hertz / roomSampleRate, alpha = std::sin(omega) / (2 * q);
    const double a0 = 1 + alpha;
    // The coefficients are divided by a0 once here. The input's middle coefficient is 0 and its
    // last is -b0, so a constant input cancels out and the gain at the centre frequency is 1.
    b0_ = alpha / a0;
    a1_ = -2 * std::cos(omega) / a0;
    a2_ = (1 - alpha) / a0;
  }
  // Carries the last two inputs and outputs from call to call, so each stream of sound needs a
  // filter of its own, fed in order.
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
  // With a mean of zero, the standard deviation is the RMS level.
  std::normal_distribution<float> noise(0.0f, amplitudeOfDb(dbfs));
  for (float& sample : samples) sample += noise(random);
}

void addCyclingNoise(std::span<float> samples, double dbfs, int64_t shortestPhase, int64_t longestPhase,
                     std::mt19937& random) {
  // `shortestPhase` must not exceed `longestPhase`, and phases should be at least one sample,
  // since a length of 0 does not advance the loop.
  std::uniform_int_distribution<int64_t> phase(shortestPhase, longestPhase);
  bool on = std::bernoulli_distribution(0.5)(random);
  for (std::size_t from = 0; from < samples.size(); on = !on) {
    const std::size_t length = std::min(samples.size() - from, static_cast<std::size_t>(phase(random)));
    if (on) addWhiteNoise(samples.subspan(from, length), dbfs, random);
    from += length;
  }
}

void addHum(std::span<float> samples, double dbfs, double hertz) {
  // A sine's RMS is its peak over √2: at -20 dB the RMS is 0.1 and the peak about 0.141.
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
        // Falls from 1 to about e^-3, or 5 %, over the burst, so it strikes hard and dies away.
        const double decay = std::exp(-3.0 * static_cast<double>(k) / static_cast<double>(length));
        sound[at + k] = static_cast<float>(decay) * fade(k, length) * second(first(noise(random)));
      }
      at += length + static_cast<std::size_t>(0.15 * unit(random) * roomSampleRate);
    }
  } else if (kind == NonSpeech::babble) {
    // Four voices, each noise in a band of its own between 300 and 1200 Hz, in syllables
    // of 100 to 300 ms with gaps of 30 to 250 ms.
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int voice = 0; voice < 4; ++voice) {
      BandPass band(300 + 900 * unit(random), 1.0);
      std::size_t at = static_cast<std::size_t>(0.2 * unit(random) * roomSampleRate);
      while (at < sound.size()) {
        const auto length =
            std::min(sound.size() - at, static_cast<std::size_t>((0.1 + 0.2 * unit(random)) * roomSampleRate));
        // Voices overlap, so they are summed, whereas the thumps follow one another and are
        // assigned.
        for (std::size_t k = 0; k < length; ++k) sound[at + k] += fade(k, length) * band(noise(random));
        at += length + static_cast<std::size_t>((0.03 + 0.22 * unit(random)) * roomSampleRate);
      }
    }
  } else {
    // Two notes at a time, a quarter to half a second each.
    const double notes[] = {110, 147, 165, 196, 220, 262, 294, 330};
    std::size_t at = 0;
    while (at < sound.size()) {
      const auto length =
          std::min(sound.size() - at, static_cast<std::size_t>((0.25 + 0.25 * unit(random)) * roomSampleRate));
      for (int voice = 0; voice < 2; ++voice) {
        // `unit` stays below 1, so the index runs from 0 to 7. Both voices may draw the same note,
        // which then sounds twice as strong.
        const double step = 2 * std::numbers::pi * notes[static_cast<std::size_t>(unit(random) * 8)] / roomSampleRate;
        for (std::size_t k = 0; k < length; ++k)
          sound[at + k] += fade(k, length) * static_cast<float>(std::sin(step * static_cast<double>(k)));
      }
      at += length;
    }
  }
  addAtLevel(samples, std::move(sound), dbfs);
}

void addReverberation(std::span<float> samples, double rt60Seconds, std::mt19937& random) {
  if (samples.empty()) return;
  // The tail: steps of white noise (so that it sums to nothing over any stretch that its
  // envelope hardly changes across), its energy falling by 60 dB in `rt60Seconds`.
  const auto delay = static_cast<std::size_t>(0.005 * roomSampleRate);
  // Must come to at least one sample, or the energy below stays zero and the tail is divided by
  // it.
  const auto length = static_cast<std::size_t>(rt60Seconds * roomSampleRate);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> tail(delay + length, 0.0);
  double previous = noise(random), energy = 0;
  for (std::size_t k = 0; k < length; ++k) {
    const double next = noise(random);
    // The amplitude falls by a factor of 1000 over `length`, which is 60 dB.
    tail[delay + k] = std::pow(10.0, -3.0 * static_cast<double>(k) / static_cast<double>(length)) * (next - previous);
    previous = next;
    energy += tail[delay + k] * tail[delay + k];
  }
  // Brings the tail's energy to 1, so that the echo of a noise-like sound is about as loud as the
  // sound.
  for (double& value : tail) value /= std::sqrt(energy);

  // Convolved block by block through the transform (overlap-add).
  std::size_t size = 1;
  while (size < 2 * tail.size()) size *= 2;
  // A block and the tail together fill `size` exactly, so the circular convolution cannot wrap
  // around. For 0.5 s the tail is 80 + 8000 = 8080 samples, `size` 16384 and `block` 8304.
  const std::size_t block = size - tail.size();
  const auto forward = platform::dsp::DftSetup::create(size, platform::dsp::DftDirection::forward);
  const auto inverse = platform::dsp::DftSetup::create(size, platform::dsp::DftDirection::inverse);
  std::vector<float> tailReal(size, 0.0f), tailImag(size, 0.0f), real(size), imag(size);
  std::transform(tail.begin(), tail.end(), tailReal.begin(), [](double value) { return static_cast<float>(value); });
  forward->execute(tailReal.data(), tailImag.data(), tailReal.data(), tailImag.data());
  // Gathered apart from `samples`, because later blocks must still read the sound without its
  // echo.
  std::vector<float> echo(samples.size() + tail.size(), 0.0f);
  for (std::size_t from = 0; from < samples.size(); from += block) {
    const std::size_t count = std::min(block, samples.size() - from);
    // Both arrays still hold the previous block's result, and the part beyond `count` must be zero
    // padding.
    std::fill(real.begin(), real.end(), 0.0f);
    std::fill(imag.begin(), imag.end(), 0.0f);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), count, real.begin());
    forward->execute(real.data(), imag.data(), real.data(), imag.data());
    for (std::size_t k = 0; k < size; ++k) {
      // Held back in `re` because the next line still needs the old real part.
      const float re = real[k] * tailReal[k] - imag[k] * tailImag[k];
      imag[k] = real[k] * tailImag[k] + imag[k] * tailReal[k];
      real[k] = re;
    }
    inverse->execute(real.data(), imag.data(), real.data(), imag.data());
    // Neighbouring blocks' tails overlap here and add up; dividing by `size` undoes the scale of
    // the forward and inverse transforms.
    for (std::size_t k = 0; k < count + tail.size(); ++k) echo[from + k] += real[k] / static_cast<float>(size);
  }
  // The echo joins the direct sound, and what rings on past the last sample is dropped.
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] += echo[k];
}

}  // namespace corvane::testing
