/*
 * Every random value here comes from one 256-bit state, which each step of the generator changes,
 * so the order of calls decides the values. A bounded integer is cut from the low half of a step,
 * a unit float from a bounded integer, and a noise value from two unit floats. The noise function
 * works on the caller's generator, so a second call carries on where the first stopped.
 */
#include "Corvane/TTS/PocketTTS/SeededRNG.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <system_error>

#include "Corvane/Shared/SplitMix64.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"

namespace corvane::PocketTts {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) : state_{} {
  SplitMix64 seeding{seed};
  for (std::uint64_t& word : state_) word = seeding.next();
}

std::uint64_t SeededRNG::next() {
  auto& [s0, s1, s2, s3] = state_;
  const std::uint64_t result = rotl(s1 * 5, 7) * 9;
  // The result and t both need s1 as it was before the update. The steps after them read words
  // already changed, so their order is part of the sequence.
  const std::uint64_t t = s1 << 17;
  s2 ^= s0;
  s3 ^= s1;
  s1 ^= s2;
  s0 ^= s3;
  s2 ^= t;
  s3 = rotl(s3, 45);
  return result;
}

std::uint32_t SeededRNG::next(std::uint32_t upperBound) {
  const auto drawProduct = [&] { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * upperBound; };
  std::uint64_t product = drawProduct();
  // The costly modulo is needed only when the low half is below the bound. The threshold is 2^32
  // mod upperBound: for 10 it is 6, so low halves 0 to 5 are redrawn and each result is equally
  // likely. A bound of 0 never gets here and returns 0.
  if (static_cast<std::uint32_t>(product) < upperBound) {
    const std::uint32_t threshold = (0u - upperBound) % upperBound;
    while (static_cast<std::uint32_t>(product) < threshold) product = drawProduct();
  }
  return static_cast<std::uint32_t>(product >> 32);
}

float SeededRNG::nextUnitInterval() {
  constexpr std::uint32_t steps = (1u << 24) + 1;
  constexpr float stepSize = 1.0f / (1u << 24);
  return static_cast<float>(next(steps)) * stepSize;
}

std::uint64_t SeededRNG::secureRandomSeed() {
  std::uint64_t seed = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&seed);
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // resumes at `filled`.
  while (filled < sizeof seed) {
    const ssize_t got = getrandom(bytes + filled, sizeof seed - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the system's random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  return seed;
}

std::vector<float> sampleGaussianNoise(int count, float temperature, SeededRNG& generator) {
  // √temperature scales the noise: below 0 it is NaN, and an infinite one makes every
  // latent infinite or NaN. Both are refused before a draw; 0 is noise-free decoding.
  if (!(temperature >= 0.0f) || std::isinf(temperature))
    throw PocketTTSError::processingFailed("sampling temperature must be a finite number of at least 0 (got " +
                                           StringUtils::shortestDecimal(temperature) + ")");
  // Keeps log away from 0. The smallest non-zero u1, 2^-24, absorbs it unchanged.
  constexpr float epsilon = std::numeric_limits<float>::denorm_min();
  constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
  const float sigma = std::sqrt(temperature);
  std::vector<float> noise(static_cast<std::size_t>(std::max(count, 0)));
  for (float& value : noise) {
    const float u1 = generator.nextUnitInterval();
    const float u2 = generator.nextUnitInterval();
    const float z = std::sqrt(-2.0f * std::log(u1 + epsilon)) * std::cos(twoPi * u2);
    value = sigma * z;
  }
  return noise;
}

}  // namespace corvane::PocketTts
