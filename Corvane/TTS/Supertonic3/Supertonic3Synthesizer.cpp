/*
 * Turns one chunk of text into audio samples by running four models in turn. The ids, mask and
 * voice style go to the duration predictor and the text encoder; the durations size a random
 * latent, which the vector estimator refines step by step and the vocoder turns into samples.
 * Models and configuration come from the store, which must be loaded first. `infer` keeps no state
 * between calls, and a failing model is reported as inferenceFailed with its stage's name.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using Supertonic3ArrayPtr = std::shared_ptr<MLMultiArray>;
using Supertonic3Inputs = std::vector<std::pair<std::string, platform::ml::MLFeatureValue>>;
using Supertonic3Shape = std::vector<std::int64_t>;

constexpr float shortestChunkDuration = 0.05f;
// Keeps the divisor positive when the speed is 0 or negative: a predicted 2 seconds at speed 0
// becomes 2 / 0.05 = 40 seconds.
constexpr float slowestSupertonic3Speed = 0.05f;

// `model` is only borrowed. Callers that pass `*store->vocoder()` and the like hold a temporary
// shared pointer that lives until the full expression ends, so an `unload` on another thread
// cannot destroy the model during the prediction. Building the inputs has its own try block so
// that its message can be told from the model's.
MLDictionaryFeatureProvider predictSupertonic3Stage(const std::string& stage, const platform::ml::MLModel& model,
                                                    Supertonic3Inputs inputs) {
  std::optional<MLDictionaryFeatureProvider> provider;
  try {
    provider.emplace(std::move(inputs));
  } catch (const std::exception& error) {
    throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + error.what());
  }
  try {
    return model.prediction(*provider);
  } catch (const std::exception& error) {
    throw Supertonic3Error::inferenceFailed(stage, error.what());
  }
}

Supertonic3ArrayPtr requiredSupertonic3Output(const MLDictionaryFeatureProvider& outputs, const std::string& stage,
                                              const std::string& name) {
  Supertonic3ArrayPtr array = outputs.multiArray(name);
  if (!array) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
  return array;
}

// Model inputs built by the array helpers; a failure is reported as the stage "tensor".
template <typename T>
Supertonic3ArrayPtr supertonic3Tensor(std::span<const T> values, const Supertonic3Shape& shape) {
  try {
    if constexpr (std::is_same_v<T, float>)
      return Supertonic3MultiArray::makeFloat32(values, shape);
    else
      return Supertonic3MultiArray::makeInt32(values, shape);
  } catch (const std::exception& error) {
    throw Supertonic3Error::invalidTensorShape("tensor", StringUtils::shapeDescription(shape),
                                               "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
  }
}

Supertonic3ArrayPtr supertonic3FloatTensor(const std::vector<float>& values, const Supertonic3Shape& shape) {
  return supertonic3Tensor<float>(values, shape);
}

// Replaces the file's leading batch size with 1: {1, 8, 16} stays as it is and {3, 8, 16} becomes
// {1, 8, 16}. Empty dims give {1}; without the test, `begin() + 1` would step past the end.
Supertonic3Shape styleShapeForOneChunk(const std::vector<std::int64_t>& dims) {
  Supertonic3Shape shape{1};
  if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

// The latent in [1, C, P] as a float array: the same array when it already is one.
Supertonic3ArrayPtr reshapedSupertonic3Latent(const Supertonic3ArrayPtr& array, const Supertonic3Shape& shape) {
  // Only the number of values has to match, so an output of another rank is accepted: for {1, 4,
  // 8}, an array of {4, 8} also holds 32 values and is rebuilt in the wanted shape.
  std::int64_t expected = 1;
  for (const std::int64_t dim : shape) expected *= dim;
  if (array->count() != expected)
    throw Supertonic3Error::invalidTensorShape("vector_estimator", StringUtils::shapeDescription(shape),
                                               "count=" + std::to_string(array->count()));
  // All three conditions are needed to pass the model's output on without a copy; another type,
  // shape or memory layout goes through a new float array.
  if (array->shape() == shape && array->dataType() == platform::ml::MLMultiArrayDataType::float32 &&
      array->isContiguous())
    return array;
  return supertonic3FloatTensor(Supertonic3MultiArray::extractFloats(*array), shape);
}

}  // namespace

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed,
                                                             const Supertonic3LatentSampler::UniformSource& rng) const {
  // 0 is allowed: the loop below then does not run and the vocoder gets the noise itself.
  if (totalSteps < 0)
    throw Supertonic3Error::inferenceFailed("vector_estimator",
                                            "totalSteps must be 0 or more, got " + std::to_string(totalSteps));
  if (!store) throw Supertonic3Error::notInitialized();
  const auto encoded = processor.encode({text}, {language});
  // The tests go from the outside in, because `front()` on an empty vector is undefined.
  if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();

  const std::vector<std::int64_t>& ids = encoded.ids.front();
  std::vector<std::int32_t> ids32(ids.size());
  // The encoder gives 64-bit ids and the models take 32-bit ones; an id out of range is held at
  // the nearest limit instead of wrapping round to an unrelated one.
  std::transform(ids.begin(), ids.end(), ids32.begin(), [](std::int64_t id) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  });
  const auto textLength = static_cast<std::int64_t>(ids32.size());
  const Supertonic3ArrayPtr textIds = supertonic3Tensor<std::int32_t>(ids32, {1, textLength});
  const Supertonic3ArrayPtr textMask = supertonic3FloatTensor(encoded.mask.front().front(), {1, 1, textLength});
  const Supertonic3ArrayPtr styleTtl = supertonic3FloatTensor(style.ttlValues, styleShapeForOneChunk(style.ttlDims));
  const Supertonic3ArrayPtr styleDp = supertonic3FloatTensor(style.dpValues, styleShapeForOneChunk(style.dpDims));

  // Durations, scaled by the speed.
  const auto durationOutputs =
      predictSupertonic3Stage("duration_predictor", *store->durationPredictor(),
                              {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
  std::vector<float> durations = Supertonic3MultiArray::extractFloats(
      *requiredSupertonic3Output(durationOutputs, "duration_predictor", "duration"));
  if (durations.empty()) throw Supertonic3Error::inferenceFailed("duration_predictor", "empty 'duration' output");
  const float divisor = std::max(speed, slowestSupertonic3Speed);
  for (float& duration : durations) {
    // Infinity is refused before the division, because `std::max` below would let it through and
    // the latent's length is derived from this value.
    if (std::isinf(duration))
      throw Supertonic3Error::inferenceFailed("duration_predictor", "'duration' output is not finite");
    const float scaled = duration / divisor;
    // The floor also catches NaN, from the prediction or from a NaN speed, which `std::max(speed,
    // ...)` returns unchanged. At speed 2, a predicted 3 seconds gives 1.5, while 0.06 gives 0.03
    // and is raised to 0.05.
    duration = std::isnan(scaled) ? shortestChunkDuration : std::max(scaled, shortestChunkDuration);
  }

  const auto encoderOutputs = predictSupertonic3Stage(
      "text_encoder", *store->textEncoder(), {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
  const Supertonic3ArrayPtr textEmb = requiredSupertonic3Output(encoderOutputs, "text_encoder", "text_emb");

  const Supertonic3Config config = store->config();
  // The durations are already scaled here, so the latent's length follows the spoken time at the
  // wanted speed. An empty `rng` is replaced by the sampler's own source.
  auto noise = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                           config.ttl.chunkCompressFactor, config.ttl.latentDim,
                                                           rng ? rng : Supertonic3LatentSampler::uniformSource());
  const int channels = noise.dims.channels;
  const int length = noise.dims.length;
  // One chunk: the noise and mask of the first item.
  noise.noisyLatent.resize(static_cast<std::size_t>(channels) * length);
  noise.latentMask.resize(static_cast<std::size_t>(length));

  // The shared pointer stays in scope for the whole loop, so every step runs on the same model.
  // `padded` equals `length` for a dynamic estimator, which skips the padding here and the
  // cropping after the loop.
  const auto [estimator, padded] = store->vectorEstimator(length);
  std::vector<float> latent = std::move(noise.noisyLatent);
  std::vector<float> latentMask = std::move(noise.latentMask);
  if (padded > length) {
    // The latent lies channel after channel, so each row has to move to its new stride; zeros
    // appended at the end would shift every channel but the first. With 2 channels, length 3 and
    // padded 4, values 0-2 stay at 0-2, values 3-5 go to 4-6, and places 3 and 7 remain 0.
    std::vector<float> wide(static_cast<std::size_t>(channels) * padded, 0.0f);
    for (int channel = 0; channel < channels; ++channel)
      std::copy_n(latent.begin() + static_cast<std::ptrdiff_t>(channel) * length, length,
                  wide.begin() + static_cast<std::ptrdiff_t>(channel) * padded);
    latent = std::move(wide);
    // The mask is a single row, so appending zeros is enough to mark the added frames as padding.
    latentMask.resize(static_cast<std::size_t>(padded), 0.0f);
  }
  const Supertonic3Shape latentShape{1, channels, padded};
  Supertonic3ArrayPtr current = supertonic3FloatTensor(latent, latentShape);
  const Supertonic3ArrayPtr latentMaskArray = supertonic3FloatTensor(latentMask, {1, 1, padded});
  const std::vector<float> totalStep{static_cast<float>(totalSteps)};
  const Supertonic3ArrayPtr totalStepArray = supertonic3FloatTensor(totalStep, {1});
  // Each step's output is the next step's input, so the steps cannot be reordered or run in
  // parallel. With totalSteps 5, current_step goes from 0 to 4 while total_step stays 5.
  for (int step = 0; step < totalSteps; ++step) {
    const std::vector<float> currentStep{static_cast<float>(step)};
    const auto outputs = predictSupertonic3Stage("vector_estimator", *estimator,
                                                 {{"noisy_latent", current},
                                                  {"text_emb", textEmb},
                                                  {"style_ttl", styleTtl},
                                                  {"latent_mask", latentMaskArray},
                                                  {"text_mask", textMask},
                                                  {"current_step", supertonic3FloatTensor(currentStep, {1})},
                                                  {"total_step", totalStepArray}});
    current = reshapedSupertonic3Latent(requiredSupertonic3Output(outputs, "vector_estimator", "denoised_latent"),
                                        latentShape);
  }
  // Undoes the padding row by row with the two strides swapped, so that the vocoder receives only
  // the real frames, in [1, channels, length].
  if (padded > length) {
    const std::vector<float> wide = Supertonic3MultiArray::extractFloats(*current);
    std::vector<float> cropped(static_cast<std::size_t>(channels) * length);
    for (int channel = 0; channel < channels; ++channel)
      std::copy_n(wide.begin() + static_cast<std::ptrdiff_t>(channel) * padded, length,
                  cropped.begin() + static_cast<std::ptrdiff_t>(channel) * length);
    current = supertonic3FloatTensor(cropped, {1, channels, length});
  }

  const auto vocoderOutputs = predictSupertonic3Stage("vocoder", *store->vocoder(), {{"latent", current}});
  std::vector<float> wav =
      Supertonic3MultiArray::extractFloats(*requiredSupertonic3Output(vocoderOutputs, "vocoder", "wav"));
  // Only the first duration counts, as a single text was encoded.
  const float duration = durations.front();
  // The cast drops a fraction of a sample. For 1.5 seconds at a rate of 24000, 36000 samples are
  // wanted: a wav of 36500 is cut to that, and one of 35000 stays whole.
  const auto wanted = static_cast<std::int64_t>(duration * static_cast<float>(config.ae.sampleRate));
  const std::int64_t kept = std::min(static_cast<std::int64_t>(wav.size()), wanted);
  if (kept >= 1) wav.resize(static_cast<std::size_t>(kept));
  // The duration is the scaled prediction, not the length of `wav`, so the two differ when the
  // vocoder gave fewer samples than wanted.
  return {std::move(wav), duration};
}

}  // namespace corvane
