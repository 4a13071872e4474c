/*
 * Turns token ids, two style vectors and a speed into audio samples by running seven models in a
 * fixed order. Outputs of one stage are copied into fresh arrays of the needed precision and fed
 * to later stages, and each prediction writes its time into a shared timings struct. The durations
 * from the second stage set the length of the audio and are checked against a cap before the later
 * stages run. Cancellation is tested between stages and also passed into the running model. Models
 * come from the store, which must be loaded first.
 */
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezSynthesizer.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezModelStore.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/ml/MLCancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

using platform::dsp::Float16;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

namespace VaroreDezArrays {

namespace {

ArrayPtr dense(const Shape& shape, MLMultiArrayDataType type) { return std::make_shared<MLMultiArray>(shape, type); }

// The slow path, for layouts or type pairs without a bulk conversion. Values pass through float,
// which holds whole numbers exactly only up to 16777216.
void copyElementwise(const MLMultiArray& source, MLMultiArray& target) {
  for (std::int64_t i = 0; i < source.count(); ++i) target.setValue(i, static_cast<float>(source.value(i)));
}

// Copies into a new array of the given shape and type. The shape may differ from the source's but
// must hold the same number of elements.
ArrayPtr convertedCopy(const Shape& shape, const MLMultiArray& source, MLMultiArrayDataType type) {
  ArrayPtr target = dense(shape, type);
  const auto count = static_cast<std::size_t>(source.count());
  // The bulk branches below walk raw memory for `count` elements, which is right only when neither
  // side has gaps and both have the same size.
  if (!isContiguous(source) || !isContiguous(*target) || target->count() != source.count()) {
    copyElementwise(source, *target);
  } else if (source.dataType() == type) {
    std::memcpy(target->dataPointer(), source.dataPointer(), count * platform::ml::elementSize(type));
  } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
    platform::dsp::convertFloat32ToFloat16(source.data<float>(), target->data<Float16>(), count);
  } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
    platform::dsp::convertFloat16ToFloat32(source.data<Float16>(), target->data<float>(), count);
  } else {
    copyElementwise(source, *target);
  }
  return target;
}

}  // namespace

// Walks from the last axis, multiplying up the stride a gapless array would have. Shape {2, 3}
// needs strides {3, 1}; with {4, 1} each row has a padding element and the answer is false.
bool isContiguous(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  if (shape.size() != strides.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t axis = shape.size(); axis-- > 0;) {
    // An axis of length 1 is only ever indexed at 0, so its stride does not matter.
    if (shape[axis] > 1 && strides[axis] != expected) return false;
    // An axis of length 0 counts as 1, so the expected stride does not collapse to zero.
    expected *= std::max<std::int64_t>(shape[axis], 1);
  }
  return true;
}

// Copies all the values without comparing them to the shape, so the shape must hold exactly as
// many elements; the same goes for the two span forms below.
ArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values) {
  ArrayPtr array = dense(shape, MLMultiArrayDataType::int32);
  std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

ArrayPtr float32Array(const Shape& shape, std::span<const float> values) {
  ArrayPtr array = dense(shape, MLMultiArrayDataType::float32);
  std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

// Half precision keeps about three decimal digits and ends at 65504, so this suits styles and
// activations but not ids, which go through int32Array.
ArrayPtr float16Array(const Shape& shape, std::span<const float> values) {
  ArrayPtr array = dense(shape, MLMultiArrayDataType::float16);
  platform::dsp::convertFloat32ToFloat16(values.data(), array->data<Float16>(), values.size());
  return array;
}

ArrayPtr float32Array(const Shape& shape, const MLMultiArray& source) {
  return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

ArrayPtr float16Array(const Shape& shape, const MLMultiArray& source) {
  return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

// Returns the elements in index order without padding. The bulk paths need a contiguous array,
// since with gaps they would copy padding in place of values.
std::vector<float> readFloats(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
    platform::dsp::convertFloat16ToFloat32(array.data<Float16>(), values.data(), values.size());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  }
  return values;
}

}  // namespace VaroreDezArrays

namespace {

using Inputs = std::vector<std::pair<std::string, platform::ml::MLFeatureValue>>;

// Runs one stage and turns its failures into the engine's errors, with the stage name attached.
// The time is written only on success and replaces the slot's earlier value.
MLDictionaryFeatureProvider predict(VaroreDezStage stage, const platform::ml::MLModel& model, Inputs inputs,
                                    VaroreDezStageTimings& timings) {
  const MLDictionaryFeatureProvider provider(std::move(inputs));
  platform::ml::MLPredictionOptions options;
  options.cancellation = std::make_shared<platform::ml::MLCancellation>();
  // A cancelled task stops the running graph, as it would stop its model call.
  const auto registration = platform::net::CancellationToken::current().onCancel(
      [cancellation = options.cancellation] { cancellation->cancel(); });
  // Started after the inputs are wrapped, so the slot holds the model call alone.
  const auto start = std::chrono::steady_clock::now();
  try {
    MLDictionaryFeatureProvider outputs = model.prediction(provider, options);
    timings.forStage(stage) =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return outputs;
  } catch (const platform::ml::MLModelError& error) {
    // A cancelled run must surface as CancellationError; otherwise the caller would take a
    // deliberate stop for a failed stage.
    if (error.code() == platform::ml::MLModelError::Code::predictionCancelled) throw platform::net::CancellationError();
    throw VaroreDezError::predictionFailed(std::string(stage.rawValue()), error.what());
  } catch (const std::exception& error) {
    throw VaroreDezError::predictionFailed(std::string(stage.rawValue()), error.what());
  }
}

// The local shared pointer is gone on return, so the reference is good only while `outputs` holds
// the array. Callers must keep the provider in a variable for as long as they use the result.
const MLMultiArray& outputArray(const MLDictionaryFeatureProvider& outputs, const std::string& name,
                                VaroreDezStage stage) {
  const ArrayPtr array = outputs.multiArray(name);
  if (!array)
    throw VaroreDezError::unexpectedOutputShape(std::string(stage.rawValue()), "MLMultiArray for '" + name + "'",
                                                "nil");
  return *array;
}

// A fresh dense half copy of an output (single precision for "x_pre"), shape kept.
ArrayPtr rebuild16(const MLDictionaryFeatureProvider& outputs, const std::string& name, VaroreDezStage stage) {
  const MLMultiArray& array = outputArray(outputs, name, stage);
  return name == "x_pre" ? VaroreDezArrays::float32Array(array.shape(), array)
                         : VaroreDezArrays::float16Array(array.shape(), array);
}

}  // namespace

void VaroreDezSynthesizer::checkSpeed(float speed) {
  // Written as a negated condition so that NaN is refused along with infinities, zero and negative
  // numbers.
  if (!(std::isfinite(speed) && speed > 0))
    throw VaroreDezError::inputProcessingFailed("speed must be a positive finite number, got " +
                                                StringUtils::shortestDecimal(speed));
}

// Gives whole frames per token, at least 1 each: 0.2, 2.5 and 7.4 become 1, 3 and 7, as std::round
// takes halves away from zero.
std::vector<std::int32_t> VaroreDezSynthesizer::predictedDurations(std::span<const float> values) {
  // Has to come before the conversion: NaN passes through clamp unchanged, and casting it to an
  // integer is undefined.
  for (const float value : values)
    if (!std::isfinite(value)) throw VaroreDezError::nonFiniteModelOutput("postAlbert", "duration");
  std::vector<std::int32_t> durations;
  durations.reserve(values.size());
  for (const float value : values) {
    const double rounded = std::round(static_cast<double>(value));
    // Clamped while still a double, because casting a value beyond the int32 range is undefined.
    durations.push_back(static_cast<std::int32_t>(
        std::clamp(rounded, 1.0, static_cast<double>(VaroreDezConstants::maxAcousticFrames))));
  }
  return durations;
}

// Every stage reads arrays built here or copied from earlier outputs, so the order of the calls
// follows the data. Any failure or cancellation throws, and no partial result is returned.
VaroreDezSynthesisResult VaroreDezSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                          const std::vector<float>& styleS,
                                                          const std::vector<float>& styleTimbre, float speed,
                                                          VaroreDezModelStore& store) {
  using VaroreDezArrays::float16Array;
  using VaroreDezArrays::float32Array;
  // Speed and style lengths are checked first, so bad arguments fail before any array is built or
  // model run.
  checkSpeed(speed);
  // The shapes below spell out 128, so this constant has to agree with them.
  constexpr std::size_t styleLength = VaroreDezConstants::styleDimension;
  if (styleS.size() != styleLength)
    throw VaroreDezError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
  if (styleTimbre.size() != styleLength)
    throw VaroreDezError::invalidVoicePack("style_timbre must be length 128, got " +
                                           std::to_string(styleTimbre.size()));
  platform::net::checkCancellation();

  const auto tokens = static_cast<std::int64_t>(inputIds.size());
  const ArrayPtr ids = VaroreDezArrays::int32Array({1, tokens}, inputIds);
  // The mask is all ones: the ids carry no padding, so each position counts.
  const std::vector<std::int32_t> ones(inputIds.size(), 1);
  const ArrayPtr attentionMask = VaroreDezArrays::int32Array({1, tokens}, ones);
  const ArrayPtr styleSHalf = float16Array({1, 128}, styleS);
  // The timbre is needed in two precisions: single for the noise stage and half for the vocoder.
  const ArrayPtr timbreSingle = float32Array({1, 128}, styleTimbre);
  const ArrayPtr timbreHalf = float16Array({1, 128}, styleTimbre);
  const ArrayPtr speedHalf = float16Array({1}, std::span(&speed, 1));
  VaroreDezStageTimings timings;

  // The temporary share returned by the store lives until this statement ends, which keeps the
  // model alive through its prediction.
  const auto albert = predict(VaroreDezStage::albert, *store.model(VaroreDezStage::albert),
                              {{"input_ids", ids}, {"attention_mask", attentionMask}}, timings);
  const ArrayPtr bertDur = rebuild16(albert, "bert_dur", VaroreDezStage::albert);
  // Catches a cancellation that arrives after one graph has finished, before the next is started.
  platform::net::checkCancellation();

  const auto postAlbert = predict(VaroreDezStage::postAlbert, *store.model(VaroreDezStage::postAlbert),
                                  {{"bert_dur", bertDur},
                                   {"input_ids", ids},
                                   {"style_s", styleSHalf},
                                   {"speed", speedHalf},
                                   {"attention_mask", attentionMask}},
                                  timings);
  const std::vector<std::int32_t> durations =
      predictedDurations(VaroreDezArrays::readFloats(outputArray(postAlbert, "duration", VaroreDezStage::postAlbert)));
  // The int64 start value makes the whole sum 64-bit. Durations 1, 3 and 7 give 11 frames.
  const std::int64_t frames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
  // Clamping limits each token only, so two long tokens can still pass the cap together. Stopping
  // here spares the remaining five stages.
  if (frames > VaroreDezConstants::maxAcousticFrames)
    throw VaroreDezError::acousticFramesExceedCap(frames, VaroreDezConstants::maxAcousticFrames);
  // The rounded and clamped counts are fed on, not the raw output, so the alignment works with the
  // same numbers the result reports.
  const ArrayPtr predDur = VaroreDezArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
  const ArrayPtr d = rebuild16(postAlbert, "d", VaroreDezStage::postAlbert);
  const ArrayPtr tEn = rebuild16(postAlbert, "t_en", VaroreDezStage::postAlbert);
  platform::net::checkCancellation();

  const auto alignment = predict(VaroreDezStage::alignment, *store.model(VaroreDezStage::alignment),
                                 {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings);
  const ArrayPtr en = rebuild16(alignment, "en", VaroreDezStage::alignment);
  const ArrayPtr asr = rebuild16(alignment, "asr", VaroreDezStage::alignment);
  platform::net::checkCancellation();

  const auto prosody = predict(VaroreDezStage::prosody, *store.model(VaroreDezStage::prosody),
                               {{"en", en}, {"style_s", styleSHalf}}, timings);
  // Both references point into `prosody`, which has to stay in scope until the half-precision
  // copies further down are made.
  const MLMultiArray& f0 = outputArray(prosody, "F0", VaroreDezStage::prosody);
  const MLMultiArray& n = outputArray(prosody, "N", VaroreDezStage::prosody);
  platform::net::checkCancellation();
  // The same curve is used twice: in single precision by the noise stage here, and in half
  // precision by the vocoder.
  const ArrayPtr f0Single = float32Array(f0.shape(), f0);

  const auto noise = predict(VaroreDezStage::noise, *store.model(VaroreDezStage::noise),
                             {{"F0_curve", f0Single}, {"style_timbre", timbreSingle}}, timings);
  platform::net::checkCancellation();
  const ArrayPtr f0Half = float16Array(f0.shape(), f0);
  const ArrayPtr nHalf = float16Array(n.shape(), n);
  const ArrayPtr source0 = rebuild16(noise, "x_source_0", VaroreDezStage::noise);
  const ArrayPtr source1 = rebuild16(noise, "x_source_1", VaroreDezStage::noise);

  // Joins results of three earlier stages: the alignment's "asr", the prosody curves and the two
  // noise sources. The last two must therefore be finished first, though neither feeds the other's
  // "asr" input.
  const auto vocoder = predict(VaroreDezStage::vocoder, *store.model(VaroreDezStage::vocoder),
                               {{"asr", asr},
                                {"F0_curve", f0Half},
                                {"N_pred", nHalf},
                                {"x_source_0", source0},
                                {"x_source_1", source1},
                                {"style_timbre", timbreHalf}},
                               timings);
  platform::net::checkCancellation();
  // The one intermediate that rebuild16 leaves in single precision.
  const ArrayPtr xPre = rebuild16(vocoder, "x_pre", VaroreDezStage::vocoder);

  const auto tail = predict(VaroreDezStage::tail, *store.model(VaroreDezStage::tail), {{"x_pre", xPre}}, timings);
  // Copied out as floats in index order, with no scaling or clipping.
  std::vector<float> samples = VaroreDezArrays::readFloats(outputArray(tail, "audio", VaroreDezStage::tail));

  // acousticFrames is the sum of predictedDurations, and it fits an int because the cap was
  // enforced above.
  return {.samples = std::move(samples),
          .sampleRate = VaroreDezConstants::sampleRate,
          .encoderTokens = static_cast<int>(tokens),
          .acousticFrames = static_cast<int>(frames),
          .inputIds = inputIds,
          .predictedDurations = durations,
          .timings = timings};
}

}  // namespace corvane
