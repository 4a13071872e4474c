/*
 * Speaks a chunk with two model calls and a hand-written expansion between them. The encoder's
 * outputs are checked by floats, turned into whole frame counts by framesPerToken and summed by
 * totalFrames; that sum picks the second model and the width of its input. The latent is filled
 * from the means, the deviations and a noise source local to the call, so the order of the fill
 * loops is part of the result for a given seed. The audio is then cut, faded and clamped, in that
 * order.
 */
#include "Corvane/TTS/Oskel/OskelSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

constexpr int encoderTokens = OskelConstants::encoderTokens;
constexpr int hopLength = OskelConstants::hopLength;

// Turns a std::exception from building the inputs or running the model into an OskelError, so
// callers of synthesize see one error type for both models.
MLDictionaryFeatureProvider predict(const platform::ml::MLModel& model,
                                    std::vector<std::pair<std::string, platform::ml::MLFeatureValue>> inputs) {
  try {
    return model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& failure) {
    throw OskelError::predictionFailed(failure.what());
  }
}

// The named output's values as floats, after checking that it is a float array of at least
// `minimumCount` values (exactly that many when `exact`).
std::vector<float> floats(const MLDictionaryFeatureProvider& outputs, const std::string& name,
                          std::int64_t minimumCount, bool exact = false) {
  const ArrayPtr array = outputs.multiArray(name);
  if (!array) throw OskelError::predictionFailed("missing output '" + name + "'");
  if (array->dataType() == MLMultiArrayDataType::int32)
    throw OskelError::predictionFailed("unsupported dtype for '" + name + "'");
  // The exact form matters for outputs read as k * encoderTokens + j: another count would mean
  // another row length, and values would be taken from the wrong token.
  if (array->count() < minimumCount || (exact && array->count() != minimumCount))
    throw OskelError::predictionFailed("output '" + name + "' holds " + std::to_string(array->count()) +
                                       " values, expected " + (exact ? "" : "at least ") +
                                       std::to_string(minimumCount));
  return ANEMemoryUtils::floatValues(*array);
}

// Whole frames per token: ⌈exp(logw) / speed⌉, negative counted as 0.
std::vector<std::int64_t> framesPerToken(std::span<const float> logw, std::size_t tokenCount, float speed) {
  // With exp(logw) = 3.2, speed 2 gives 1.6 and so 2 frames, and speed 0.5 gives 6.4 and so 7. A
  // speed so small that this quotient is infinite is caught by the finiteness test below.
  const float inverseSpeed = 1.0f / speed;
  std::vector<std::int64_t> frames(tokenCount);
  for (std::size_t j = 0; j < tokenCount; ++j) {
    const float duration = std::ceil(std::exp(logw[j]) * inverseSpeed);
    // 2^63 as a float: the first value past the signed 64-bit range.
    if (!std::isfinite(duration) || duration >= 9223372036854775808.0f)
      throw OskelError::inputProcessingFailed("predicted duration of token " + std::to_string(j) + " is " +
                                              StringUtils::shortestDecimal(duration) + " frames");
    // The cast comes after the range test because converting a float outside the 64-bit range is
    // undefined.
    frames[j] = std::max<std::int64_t>(0, static_cast<std::int64_t>(duration));
  }
  return frames;
}

// Stops at the largest value instead of wrapping, so two counts of 2^62 still end as a duration
// overflow in synthesize and not as a negative total.
std::int64_t totalFrames(std::span<const std::int64_t> frames) {
  std::int64_t total = 0;
  for (const std::int64_t count : frames)
    if (__builtin_add_overflow(total, count, &total)) return std::numeric_limits<std::int64_t>::max();
  return total;
}

}  // namespace

// Seed 0 and the increment itself therefore give the same sequence.
OskelNoiseSource::OskelNoiseSource(std::uint64_t seed) : generator_{seed == 0 ? SplitMix64::increment : seed} {}

float OskelNoiseSource::nextUniform() {
  // The shift leaves 24 bits, which a float holds exactly. Adding 1 moves 0..16777215 to
  // 1..16777216, so 0, whose logarithm is infinite, cannot come out.
  return static_cast<float>((generator_.next() >> 40) + 1) * (1.0f / 16777216.0f);
}

float OskelNoiseSource::nextGaussian() {
  if (spare_) {
    const float value = *spare_;
    spare_.reset();
    return value;
  }
  // Two separate statements fix which draw is the radius and which the angle.
  const float u1 = nextUniform();
  const float u2 = nextUniform();
  // The smallest u1, 2^-24, gives a radius of about 5.77, which bounds the values; u1 = 1 gives 0.
  const float radius = std::sqrt(-2.0f * std::log(u1));
  const float angle = u2 * 6.283185f;
  spare_ = radius * std::sin(angle);
  return radius * std::cos(angle);
}

void OskelSynthesizer::validateSettings(float noiseScale, float speed) {
  // Written as a negation so that NaN, which fails each comparison, is refused too.
  if (!(speed > 0) || !std::isfinite(speed))
    throw OskelError::inputProcessingFailed("speed must be positive and finite, got " +
                                            StringUtils::shortestDecimal(speed));
  if (!std::isfinite(noiseScale))
    throw OskelError::inputProcessingFailed("noise scale must be finite, got " +
                                            StringUtils::shortestDecimal(noiseScale));
}

void OskelSynthesizer::edgeFade(std::span<float> samples) {
  const std::size_t count = samples.size();
  if (count < 2) return;
  // Half the count keeps the ramps from overlapping: 6 samples give a length of 3 and gains 0,
  // 1/3, 2/3 inward from each end.
  const std::size_t length = std::min<std::size_t>(count / 2, OskelConstants::edgeFadeSamples);
  for (std::size_t i = 0; i < length; ++i) {
    const float gain = static_cast<float>(i) / static_cast<float>(length);
    samples[i] *= gain;
    samples[count - 1 - i] *= gain;
  }
}

std::vector<float> OskelSynthesizer::synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                                std::uint64_t noiseSeed) const {
  const std::size_t n = tokens.size();
  // Also bounds the copy into the token array, which has encoderTokens slots.
  if (n == 0 || n > static_cast<std::size_t>(encoderTokens))
    throw OskelError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                            std::to_string(encoderTokens) + ")");
  validateSettings(noiseScale, speed);
  const int channels = OskelConstants::interChannels(variant);

  const auto tokenArray =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, encoderTokens}, MLMultiArrayDataType::int32);
  const auto tokenMask =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, encoderTokens}, MLMultiArrayDataType::float32);
  // Only the first n slots are written; the mask marks them as the real tokens.
  std::copy(tokens.begin(), tokens.end(), tokenArray->data<std::int32_t>());
  std::fill_n(tokenMask->data<float>(), n, 1.0f);

  if (!store) throw OskelError::notInitialized();
  const auto encoded = predict(*store->encoder(), {{"tokens", tokenArray}, {"x_mask", tokenMask}});
  const std::int64_t latentValues = static_cast<std::int64_t>(channels) * encoderTokens;
  const std::vector<float> means = floats(encoded, "m_p", latentValues, true);
  const std::vector<float> logDeviations = floats(encoded, "logs_p", latentValues, true);
  // Only the first n log-durations are read, so a longer output is accepted.
  const std::vector<float> logw = floats(encoded, "logw", static_cast<std::int64_t>(n));

  const std::vector<std::int64_t> frames = framesPerToken(logw, n, speed);
  const std::int64_t total = totalFrames(frames);
  if (total < 1) throw OskelError::inputProcessingFailed("predicted zero total duration");
  // Checked before the store is asked for a bucket.
  if (total > OskelConstants::maxFrames) throw OskelError::durationOverflow(total, OskelConstants::maxFrames);
  const auto [synthesizerModel, bucket] = store->synthesizer(total);

  // The latent [1, C, B], channel-major, filled token by token, frame by frame, channel by
  // channel in the noise source's order; frames past the total stay 0.
  const auto latent =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, channels, bucket}, MLMultiArrayDataType::float32);
  const auto frameMask =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, bucket}, MLMultiArrayDataType::float32);
  std::fill_n(frameMask->data<float>(), total, 1.0f);
  float* z = latent->data<float>();
  OskelNoiseSource noise(noiseSeed);
  std::vector<float> deviations(static_cast<std::size_t>(channels));
  std::int64_t frame = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // A token without frames takes no noise draws.
    if (frames[j] == 0) continue;
    // Worked out once per token, since its frames share it. Channel 1 of token 3 lies at 512 + 3 =
    // 515.
    for (int k = 0; k < channels; ++k) deviations[k] = std::exp(logDeviations[k * encoderTokens + j]);
    // The frame index runs on across tokens: counts 2, 0, 3 fill frames 0-1 and then 2-4.
    for (std::int64_t step = 0; step < frames[j]; ++step, ++frame)
      for (int k = 0; k < channels; ++k)
        z[k * bucket + frame] = means[k * encoderTokens + j] + noiseScale * noise.nextGaussian() * deviations[k];
  }

  const auto synthesized = predict(*synthesizerModel, {{"z_p", latent}, {"y_mask", frameMask}});
  std::vector<float> audio = floats(synthesized, "audio", 0);
  // Drops what belongs to the bucket's padding: 100 frames keep at most 25600 samples. The minimum
  // stops resize from lengthening a shorter output.
  audio.resize(std::min<std::size_t>(audio.size(), static_cast<std::size_t>(total) * hopLength));
  // Fading follows the cut, or the closing ramp would fall on samples that are dropped.
  edgeFade(audio);
  for (float& sample : audio) sample = std::clamp(sample, -1.0f, 1.0f);
  return audio;
}

}  // namespace corvane
