/*
 * Turns latent vectors into audio samples with a streaming decoder model whose memory is kept
 * outside it as named tensors. The state is loaded once for a stream, and each decoding call then
 * feeds all mapped tensors in and stores the returned ones for the next call, so frames must be
 * decoded in order, each stream with its own state. The float reader at the end checks and
 * converts model outputs, for the decoder here and for the key-value cache code as well.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsMimiDecoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane::PocketTtsSynthesizer {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The element count of a state shape; negative dimensions and counts past what a file can
// hold are refused before anything is allocated.
std::int64_t stateElementCount(const std::string& name, const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (const std::int64_t dimension : shape) {
    // Dividing the limit avoids overflow in the product itself. For {1, 65536, 32768} the last
    // step compares 65536 with 2147483647 / 32768 = 65535 and refuses. The test for a positive
    // dimension prevents a division by zero; a zero dimension is allowed and makes the count 0.
    if (dimension < 0 || (dimension > 0 && count > std::numeric_limits<std::int32_t>::max() / dimension))
      throw PocketTTSError::processingFailed("Mimi state '" + name + "' has an unusable shape " +
                                             StringUtils::shapeDescription(shape));
    count *= dimension;
  }
  return count;
}

}  // namespace

// The shapes in the keys decide which tensors exist; files only supply starting values. A tensor
// without a file starts as zeros, and a file whose name is not among the shapes is not read.
MimiState loadMimiInitialState(const std::filesystem::path& directory, const PocketTtsMimiKeys& mimiKeys) {
  const std::filesystem::path stateDirectory = directory / "constants_bin" / "mimi_init_state";
  MimiState state;
  for (const auto& [name, dimensions] : mimiKeys.stateShapes) {
    const std::vector<std::int64_t> shape(dimensions.begin(), dimensions.end());
    const std::int64_t count = stateElementCount(name, shape);
    auto tensor = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);  // starts zeroed
    const std::filesystem::path file = stateDirectory / (name + ".bin");
    if (count > 0 && std::filesystem::exists(file)) {
      const std::string bytes = StringUtils::readWholeFile(file, platform::system::ReadLimit::modelData);
      // The file is raw floats with no header, so the size must match exactly: a shape of {1, 512,
      // 8} needs 4096 * 4 = 16384 bytes. A mismatch is refused before the copy, which trusts this
      // length.
      const auto expected = static_cast<std::size_t>(count) * sizeof(float);
      if (bytes.size() != expected)
        throw PocketTTSError::processingFailed("Mimi initial state " + file.filename().string() + " has " +
                                               std::to_string(bytes.size()) + " bytes, expected " +
                                               std::to_string(expected));
      std::memcpy(tensor->dataPointer(), bytes.data(), expected);
    }
    state.tensors[name] = std::move(tensor);
  }
  return state;
}

// Decodes one frame. Of a latent longer than latentDim, only the first latentDim values are used.
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::ml::MLModel& model, const PocketTtsMimiKeys& mimiKeys) {
  constexpr int latentDim = PocketTtsConstants::latentDim;
  if (latent.size() < static_cast<std::size_t>(latentDim))
    throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) + " floats, expected " +
                                           std::to_string(latentDim));
  auto latentArray =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, latentDim}, MLMultiArrayDataType::float32);
  std::copy_n(latent.begin(), latentDim, latentArray->data<float>());
  platform::ml::MLDictionaryFeatureProvider inputs{{"latent", latentArray}};
  for (const auto& pair : mimiKeys.stateMapping) {
    // Uses find rather than operator[], which would insert an empty entry into the caller's state
    // for a missing name.
    const auto tensor = state.tensors.find(pair.input);
    if (tensor == state.tensors.end())
      throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
    inputs.set(pair.input, tensor->second);
  }
  const platform::ml::MLDictionaryFeatureProvider output = model.prediction(inputs);
  const std::shared_ptr<MLMultiArray> audio = output.multiArray(mimiKeys.audioOutput);
  if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
  // Read before the state is touched, so audio that is too short or of the wrong type also leaves
  // the state unadvanced.
  std::vector<float> samples = readFloatArray(*audio, PocketTtsConstants::samplesPerFrame);
  // Filled in the order of stateMapping, so an index means the same tensor in both lists. Each new
  // tensor is later stored under its input name, where the next call looks it up.
  std::vector<std::shared_ptr<MLMultiArray>> nextTensors;
  nextTensors.reserve(mimiKeys.stateMapping.size());
  for (const auto& pair : mimiKeys.stateMapping) {
    nextTensors.push_back(output.multiArray(pair.output));
    if (!nextTensors.back())
      throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
  }
  // Adopted only once every output is there, so a failed step leaves the state as it was.
  for (std::size_t index = 0; index < nextTensors.size(); ++index)
    state.tensors[mimiKeys.stateMapping[index].input] = std::move(nextTensors[index]);
  return samples;
}

// Returns the first `count` values as floats; a longer array is fine, a shorter one throws.
std::vector<float> readFloatArray(const MLMultiArray& array, std::int64_t count) {
  if (count < 0 || array.count() < count)
    throw PocketTTSError::processingFailed("model output holds " + std::to_string(array.count()) +
                                           " values, expected at least " + std::to_string(count));
  std::vector<float> values(static_cast<std::size_t>(count));
  const MLMultiArrayDataType type = array.dataType();
  if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)
    throw PocketTTSError::processingFailed("model output holds " + std::string(platform::ml::toString(type)) +
                                           " values, expected Float32 or Float16");
  // Only contiguous 32-bit data can be block-copied. Half-precision values need converting, and an
  // array with gaps between its elements has to be read one index at a time.
  if (type == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::copy_n(array.data<float>(), count, values.begin());
  } else {
    for (std::int64_t index = 0; index < count; ++index) values[index] = static_cast<float>(array.value(index));
  }
  return values;
}

}  // namespace corvane::PocketTtsSynthesizer
