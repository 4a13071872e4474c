/*
 * Produces the noise and mask that the flow steps start from, and moves number lists into and out
 * of model arrays. Durations become sample counts, then whole latent frames, and the longest item
 * sets the shared length. The whole block is filled with noise before the frames past each item's
 * end are zeroed. Sizes are checked before memory is reserved for the latent, and refusals surface
 * as Supertonic3Error.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace Supertonic3LatentSampler {

namespace {

constexpr float twoPi = 6.2831850f;
// Keeps the logarithm finite when a draw is 0, and so limits a noise value to about 4.29 in
// magnitude, the square root of -2 × ln(0.0001).
constexpr float smallestUniform = 0.0001f;
// Far beyond any chunk (a minute of audio at 44.1 kHz is 2 million latent values).
constexpr std::int64_t largestLatent = std::int64_t{1} << 31;

[[noreturn]] void refuse(const std::string& why) { throw Supertonic3Error::inferenceFailed("latent_sampler", why); }

// Truncates to whole samples: 1.5 s at 44100 Hz gives 66150. The product is checked again because
// a finite duration can still exceed the int range, or reach infinity, once multiplied, and
// converting such a float to int is undefined.
int samplesOf(float duration, int sampleRate) {
  if (!std::isfinite(duration) || duration < 0) refuse("duration " + StringUtils::shortestDecimal(duration));
  const float samples = duration * static_cast<float>(sampleRate);
  if (!(samples < 2147483648.0f)) refuse("duration " + StringUtils::shortestDecimal(duration) + " s is too long");
  return static_cast<int>(samples);
}

// Rounds up, so a partly used frame counts as a whole one: 66150 samples in frames of 3072 need
// 22. The sum is done in 64 bits because adding chunkSize - 1 could overflow an int. Zero samples
// need no frame.
int framesCovering(int samples, int chunkSize) {
  return static_cast<int>((static_cast<std::int64_t>(samples) + chunkSize - 1) / chunkSize);
}

}  // namespace

// The engine is held by shared pointer, so copies of the returned function continue one sequence
// instead of each replaying it from the seed.
UniformSource uniformSource(std::optional<std::uint64_t> seed) {
  auto engine = std::make_shared<std::mt19937_64>(seed ? *seed : std::random_device{}());
  // The top 24 bits: every float in [0, 1) that a 24-bit mantissa can step through, never 1.
  return [engine] { return static_cast<float>((*engine)() >> 40) * 0x1p-24f; };
}

NoisyLatent sampleNoisyLatent(std::span<const float> durations, int sampleRate, int baseChunkSize, int chunkCompress,
                              int latentDim, const UniformSource& rng) {
  if (sampleRate <= 0 || baseChunkSize <= 0 || chunkCompress <= 0 || latentDim <= 0)
    refuse("sample rate, base chunk size, chunk compress factor and latent dim must be positive, got " +
           std::to_string(sampleRate) + ", " + std::to_string(baseChunkSize) + ", " + std::to_string(chunkCompress) +
           ", " + std::to_string(latentDim));
  // Widened before multiplying so that the range check below sees the true product. The default
  // settings give 512 × 6 = 3072 samples per frame and 24 × 6 = 144 channels.
  const std::int64_t chunkSize = std::int64_t{baseChunkSize} * chunkCompress;
  const std::int64_t channels = std::int64_t{latentDim} * chunkCompress;
  if (chunkSize > INT32_MAX || channels > INT32_MAX) refuse("latent sizes out of range");

  std::vector<int> lengths;
  lengths.reserve(durations.size());
  for (const float duration : durations)
    lengths.push_back(framesCovering(samplesOf(duration, sampleRate), static_cast<int>(chunkSize)));
  // An empty batch has no maximum to dereference; it yields length 0 and empty vectors.
  const int length = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
  const auto bsz = static_cast<std::int64_t>(durations.size());
  if (bsz * channels * length > largestLatent) refuse("latent of " + std::to_string(length) + " frames is too large");

  NoisyLatent result;
  result.dims = {static_cast<int>(bsz), static_cast<int>(channels), length};
  result.noisyLatent.resize(static_cast<std::size_t>(bsz * channels * length));
  for (float& value : result.noisyLatent) {
    // The two draws stay in separate statements so that their order is fixed; as function
    // arguments it would be unspecified, and a seed could give different noise.
    const float u1 = rng();
    const float u2 = rng();
    value = std::cos(twoPi * u2) * std::sqrt(-2.0f * std::log(std::max(u1, smallestUniform)));
  }
  result.latentMask = mask(lengths, length);
  // Padding is cleared only after all draws are made, so the number of draws depends on the padded
  // size, not on each item's own length. No item exceeds the maximum, so own never passes the end
  // of the row.
  for (std::int64_t item = 0; item < bsz; ++item) {
    const int own = lengths[static_cast<std::size_t>(item)];
    for (std::int64_t channel = 0; channel < channels; ++channel) {
      float* row = result.noisyLatent.data() + (item * channels + channel) * length;
      std::fill(row + own, row + length, 0.0f);
    }
  }
  return result;
}

// Lengths 2 and 4 with maxLen 4 give the rows 1 1 0 0 and 1 1 1 1. Negative lengths count as 0 and
// longer ones stop at the row's end, so a fill cannot run into the next row.
std::vector<float> mask(std::span<const int> lengths, int maxLen) {
  const std::size_t width = static_cast<std::size_t>(std::max(maxLen, 0));
  std::vector<float> values(lengths.size() * width, 0.0f);
  for (std::size_t item = 0; item < lengths.size(); ++item)
    std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(item * width),
                std::clamp<std::size_t>(static_cast<std::size_t>(std::max(lengths[item], 0)), 0, width), 1.0f);
  return values;
}

}  // namespace Supertonic3LatentSampler

namespace Supertonic3MultiArray {

namespace {

// The element type T and the array's data type must describe the same layout, because the values
// are copied as raw bytes; the two callers below pair them. The count is compared with the shape's
// product first, so the copy matches the element count asked for. Six values fit shape [2, 3],
// while an empty shape expects one.
template <typename T>
std::shared_ptr<platform::ml::MLMultiArray> make(std::span<const T> values, const std::vector<std::int64_t>& shape,
                                                 platform::ml::MLMultiArrayDataType type, const char* stage) {
  std::int64_t expected = 1;
  for (const std::int64_t dim : shape) expected *= dim;
  if (static_cast<std::int64_t>(values.size()) != expected)
    throw Supertonic3Error::invalidTensorShape(
        stage, std::to_string(expected) + " (shape " + StringUtils::shapeDescription(shape) + ")",
        std::to_string(values.size()));
  auto array = std::make_shared<platform::ml::MLMultiArray>(shape, type);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

}  // namespace

std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                        const std::vector<std::int64_t>& shape) {
  return make(values, shape, platform::ml::MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<platform::ml::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                      const std::vector<std::int64_t>& shape) {
  return make(values, shape, platform::ml::MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const platform::ml::MLMultiArray& array) { return ANEMemoryUtils::floatValues(array); }

}  // namespace Supertonic3MultiArray

}  // namespace corvane
