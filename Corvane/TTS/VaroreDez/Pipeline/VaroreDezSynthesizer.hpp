#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezStage.hpp"

namespace platform::ml {
class MLMultiArray;
}

namespace corvane {

class VaroreDezModelStore;

// Builders, converters and readers of the tensors that travel between the stages. Bulk
// copies and half-precision conversions for dense tensors; element by element only for
// padded layouts and other element types.
namespace VaroreDezArrays {

using Shape = std::vector<std::int64_t>;

// The product of `shape` equals the number of values (the caller's guarantee).
std::shared_ptr<platform::ml::MLMultiArray> int32Array(const Shape& shape, std::span<const std::int32_t> values);
std::shared_ptr<platform::ml::MLMultiArray> float32Array(const Shape& shape, std::span<const float> values);
std::shared_ptr<platform::ml::MLMultiArray> float16Array(const Shape& shape, std::span<const float> values);
// A fresh dense copy of `source` (same element count) in the target element type.
std::shared_ptr<platform::ml::MLMultiArray> float32Array(const Shape& shape, const platform::ml::MLMultiArray& source);
std::shared_ptr<platform::ml::MLMultiArray> float16Array(const Shape& shape, const platform::ml::MLMultiArray& source);
// Every element as a float, in row-major order, whatever the strides.
std::vector<float> readFloats(const platform::ml::MLMultiArray& array);
// Dense row-major, axes of size 0 or 1 not compared.
bool isContiguous(const platform::ml::MLMultiArray& array);

}  // namespace VaroreDezArrays

// Runs the seven stages for one id sequence and voice style: albert → postAlbert (durations
// and the speed factor, applied by the model) → alignment → prosody → noise → vocoder →
// tail. Stateless; calls may run at once against one store, sharing its models. Each
// stage's model is fetched from the store right before it runs.
class VaroreDezSynthesizer {
 public:
  // Throws, in this order of checks: VaroreDezError.inputProcessingFailed for a speed that
  // is not a positive finite number; invalidVoicePack for a style of another length than
  // 128 ("style_s must be length 128, got <n>", then style_timbre); modelNotLoaded for a
  // stage the store lacks; predictionFailed, unexpectedOutputShape, nonFiniteModelOutput
  // and acousticFramesExceedCap (before alignment) from the stages;
  // platform::net::CancellationError when the calling thread's task is cancelled (checked
  // between stages and during each prediction).
  static VaroreDezSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                             const std::vector<float>& styleS, const std::vector<float>& styleTimbre,
                                             float speed, VaroreDezModelStore& store);

  // Frames per token: each value rounded half away from zero into 1...2000. Throws
  // VaroreDezError.nonFiniteModelOutput("postAlbert", "duration") when any value is NaN or
  // infinite.
  static std::vector<std::int32_t> predictedDurations(std::span<const float> values);

  // Throws VaroreDezError.inputProcessingFailed unless `speed` is positive and finite.
  static void checkSpeed(float speed);
};

}  // namespace corvane
