/*
 * Drives a model whose key and value caches live in a state object outside this class, and tracks
 * the matching position itself. `reset` or `resetToZero` sets the starting point, `prefill`
 * appends conditioning, and `generateFrame` then adds one position per frame. `captureSnapshot`
 * copies caches and position out so that `reset` can return to them, and `fp16Snapshot` builds the
 * same form from a stored voice without a model. The public calls that touch the state take one
 * non-recursive lock, so they must not call each other; the private buffer helpers rely on the
 * caller holding it.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cstring>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsMimiDecoder.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

constexpr std::int64_t stateSlotWidth = PocketTtsConstants::transformerDim;
constexpr int statePrefillChunk = PocketTtsConstants::condPrefillMaxTokens;
constexpr int stateLatentDim = PocketTtsConstants::latentDim;

std::string bufferName(const char* word, int layer) { return word + std::to_string(layer); }

ArrayPtr stateInputArray(std::vector<std::int64_t> shape) {
  return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

ArrayPtr scalarInputArray(float value) {
  ArrayPtr array = stateInputArray({1});
  array->data<float>()[0] = value;
  return array;
}

// Input shorter than 32 values is refused before the copy could read past its end; a longer one is
// cut to its first 32. The two callers differ only in shape, {1, 1, 32} and {1, 32}.
ArrayPtr latentInputArray(const std::vector<float>& values, std::vector<std::int64_t> shape, const char* what) {
  if (values.size() < static_cast<std::size_t>(stateLatentDim))
    throw PocketTTSError::processingFailed(std::string("state generate ") + what + " has " +
                                           std::to_string(values.size()) + " floats, expected " +
                                           std::to_string(stateLatentDim));
  ArrayPtr array = stateInputArray(std::move(shape));
  std::copy_n(values.begin(), stateLatentDim, array->data<float>());
  return array;
}

// Must run before the buffer's memory is used: callers treat it as 16-bit words, which is right
// only for float16, and index it by the expected count.
void validateBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
  if (buffer.dataType() != MLMultiArrayDataType::float16)
    throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
  if (buffer.count() != expectedCount)
    throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
}

// Row-major offsets of a buffer's elements: one block when dense, else a walk over its four
// dimensions (first slowest). Any other layout is refused before memory is touched.
template <typename Visit>
void forEachElement(const MLMultiArray& buffer, const std::string& name, Visit visit) {
  // A dense buffer is visited once, as offset 0 with a run of `count` elements, which the visitors
  // copy in one block.
  if (buffer.isContiguous()) {
    visit(std::int64_t{0}, buffer.count());
    return;
  }
  const auto& shape = buffer.shape();
  const auto& strides = buffer.strides();
  if (shape.size() != 4 || strides.size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
  std::int64_t next = 0;
  for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
    for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
      for (std::int64_t i2 = 0; i2 < shape[2]; ++i2)
        for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) {
          // A negative second argument marks a single element and carries its row-major index n as
          // -n - 1, so that index 0 stays distinct from a run. With shape {1, 1, 2, 3} and last
          // strides 4 and 1, the final element has offset 1*4 + 2*1 = 6 and index 5, passed as -6
          // and decoded as 6 - 1 = 5.
          visit(i0 * strides[0] + i1 * strides[1] + i2 * strides[2] + i3 * strides[3], -next - 1);
          ++next;
        }
}

}  // namespace

PocketTtsStateEngine::StateError::StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual)
    : kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {
  switch (kind_) {
    case Kind::stateBufferMismatch:
      what_ = "PocketTTS state buffer " + name_ + " holds " + std::to_string(actual_) + " values, expected " +
              std::to_string(expected_);
      break;
    case Kind::unsupportedStateLayout:
      what_ = "PocketTTS state buffer " + name_ + " has an unsupported layout";
      break;
    case Kind::missingOutput:
      what_ = "PocketTTS state model returned no " + name_ + " output";
      break;
  }
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
  return {Kind::stateBufferMismatch, std::move(name), expected, actual};
}
// The counts mean something only for a size mismatch; the other two kinds leave them at 0.
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
  return {Kind::unsupportedStateLayout, std::move(name), 0, 0};
}
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
  return {Kind::missingOutput, std::move(name), 0, 0};
}

// The state is made from `models_`, which is declared before `mlState_` and so is already set.
// `generate` must not be null. Both functions later receive this one state, which is how
// generation sees what prefill wrote.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), mlState_(models_.generate->makeState()), layers_(layers) {}

float PocketTtsStateEngine::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

// Copies the raw half-precision bits without conversion. The buffer must hold exactly as many
// elements as `values`, otherwise it throws before writing.
void PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name) {
  mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
    validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
    auto* storage = static_cast<std::uint16_t*>(buffer.dataPointer());
    forEachElement(buffer, name, [&](std::int64_t offset, std::int64_t run) {
      if (run >= 0)
        std::memcpy(storage + offset, values.data(), static_cast<std::size_t>(run) * sizeof(std::uint16_t));
      else
        storage[offset] = values[static_cast<std::size_t>(-run - 1)];
    });
  });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
  std::vector<std::uint16_t> values;
  mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
    // Compares the count with itself, so only the element type is tested here; the result takes
    // whatever size the buffer has.
    validateBuffer(buffer, name, buffer.count());
    values.assign(static_cast<std::size_t>(buffer.count()), 0);
    const auto* storage = static_cast<const std::uint16_t*>(buffer.dataPointer());
    forEachElement(buffer, name, [&](std::int64_t offset, std::int64_t run) {
      if (run >= 0)
        std::memcpy(values.data(), storage + offset, static_cast<std::size_t>(run) * sizeof(std::uint16_t));
      else
        values[static_cast<std::size_t>(-run - 1)] = storage[offset];
    });
  });
  return values;
}

// The layer count is checked before the first write, so a snapshot with too few layers leaves the
// state untouched; surplus layers are ignored. The position is taken last, once the caches it
// describes are in place.
void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
  std::lock_guard lock(mutex_);
  const auto layers = static_cast<std::size_t>(layers_);
  if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers)
    throw PocketTTSError::processingFailed(
        "state snapshot holds " + std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
        " layers, expected " + std::to_string(layers_));
  for (int layer = 0; layer < layers_; ++layer) {
    writeStateBuffer(snapshot.kBuffers[layer], bufferName("k_cache", layer));
    writeStateBuffer(snapshot.vBuffers[layer], bufferName("v_cache", layer));
  }
  position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
  std::lock_guard lock(mutex_);
  const std::vector<std::uint16_t> zeros(bufferCount, 0);
  for (int layer = 0; layer < layers_; ++layer) {
    writeStateBuffer(zeros, bufferName("k_cache", layer));
    writeStateBuffer(zeros, bufferName("v_cache", layer));
  }
  position_ = 0;
}

// One lock spans the buffers and the position, so no prefill or frame can slip between them.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
  std::lock_guard lock(mutex_);
  Fp16Snapshot snapshot;
  for (int layer = 0; layer < layers_; ++layer) {
    snapshot.kBuffers.push_back(readStateBuffer(bufferName("k_cache", layer)));
    snapshot.vBuffers.push_back(readStateBuffer(bufferName("v_cache", layer)));
  }
  snapshot.position = position_;
  return snapshot;
}

// Appends at the current position, so a second call continues after the first. With blocks of 256,
// 300 tokens take two calls: 256 vectors, then 44 with valid_len 44 in an array still sized for
// 256. A count of zero or less does nothing.
void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, int tokenCount) {
  std::lock_guard lock(mutex_);
  for (int offset = 0; offset < tokenCount;) {
    const int count = std::min(tokenCount - offset, statePrefillChunk);
    ArrayPtr conditioning = stateInputArray({1, statePrefillChunk, stateSlotWidth});
    const std::int64_t start = static_cast<std::int64_t>(offset) * stateSlotWidth;
    // Clamped to what the input still holds; once `start` lies past its end this is 0 and the copy
    // is skipped. For 300 full vectors the second block starts at 262144 and copies 45056 floats.
    const std::int64_t copied =
        std::min(std::max<std::int64_t>(0, static_cast<std::int64_t>(flatConditioning.size()) - start),
                 static_cast<std::int64_t>(count) * stateSlotWidth);
    if (copied > 0) std::copy_n(flatConditioning.data() + start, copied, conditioning->data<float>());
    const platform::ml::MLDictionaryFeatureProvider inputs{{"conditioning", conditioning},
                                                           {"valid_len", scalarInputArray(static_cast<float>(count))},
                                                           {"position", scalarInputArray(position_)}};
    const platform::ml::MLDictionaryFeatureProvider output = models_.prefill->prediction(inputs, *mlState_);
    if (const ArrayPtr newPosition = output.multiArray("new_position"))
      position_ = PocketTtsSynthesizer::readFloatArray(*newPosition, 1)[0];
    else
      position_ += static_cast<float>(count);
    offset += count;
  }
}

PocketTtsStateEngine::GeneratedFrame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                         const std::vector<float>& noise) {
  std::lock_guard lock(mutex_);
  const platform::ml::MLDictionaryFeatureProvider inputs{
      {"sequence", latentInputArray(sequence, {1, 1, stateLatentDim}, "sequence")},
      {"latent_init", latentInputArray(noise, {1, stateLatentDim}, "noise")},
      {"position", scalarInputArray(position_)}};
  const platform::ml::MLDictionaryFeatureProvider output = models_.generate->prediction(inputs, *mlState_);
  const ArrayPtr latent = output.multiArray("latent_final");
  if (!latent) throw StateError::missingOutput("latent_final");
  const ArrayPtr eos = output.multiArray("is_eos");
  if (!eos) throw StateError::missingOutput("is_eos");
  GeneratedFrame frame{PocketTtsSynthesizer::readFloatArray(*latent, stateLatentDim),
                       PocketTtsSynthesizer::readFloatArray(*eos, 1)[0]};
  // Moves only after both outputs have been read, so a missing output throws with the position
  // unchanged.
  position_ += 1;
  return frame;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& from,
                                                                      int layers) {
  const auto snapshotLayers = static_cast<int>(from.layers.size());
  // Refused here because `reset` would accept surplus layers without complaint.
  if (snapshotLayers != layers)
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                           " != model layer count " + std::to_string(layers));
  const auto seqLen = static_cast<std::int64_t>(from.cacheSeqLen);
  if (seqLen < 0)
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " is negative");
  if (seqLen > PocketTtsConstants::kvCacheMaxLen)
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity " +
                                           std::to_string(PocketTtsConstants::kvCacheMaxLen));
  // Size of one half of a layer's cache, keys first and values after. For a seqLen of 125 that is
  // 125 * 1024 = 128000, so the cache must hold 256000 floats. The negative check above matters
  // because the cast would turn such a value into a huge size.
  const auto block = static_cast<std::size_t>(seqLen * stateSlotWidth);
  Fp16Snapshot snapshot;
  for (int layer = 0; layer < layers; ++layer) {
    const std::vector<float>& cache = from.layers[layer].cache;
    if (cache.size() != 2 * block)
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                             std::to_string(cache.size()) + " floats, expected " +
                                             std::to_string(2 * block));
    const auto half = [&](const float* source) {
      // Full-sized whatever the voice length, since `writeStateBuffer` demands an exact count;
      // positions after the voice stay zero. `block` must not exceed bufferCount, or the
      // conversion would write past the end.
      std::vector<std::uint16_t> buffer(bufferCount, 0);
      platform::dsp::convertFloat32ToFloat16(source, reinterpret_cast<platform::dsp::Float16*>(buffer.data()), block);
      return buffer;
    };
    snapshot.kBuffers.push_back(half(cache.data()));
    snapshot.vBuffers.push_back(half(cache.data() + block));
  }
  // Taken from the stored offset, not from seqLen. The layers can be empty only when the caller
  // asked for zero layers.
  snapshot.position = from.layers.empty() ? 0.0f : static_cast<float>(from.layers.front().offset);
  return snapshot;
}

}  // namespace corvane
