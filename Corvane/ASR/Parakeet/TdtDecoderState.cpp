/*
 * Allocates, duplicates, clears and advances the recurrent state carried between decoding passes.
 * Plain copies share arrays, so copy() builds new ones, while reset() and update() act on the
 * state they are called on.
 */
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"

#include <stdexcept>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> stateArray(int decoderLayers) {
  if (decoderLayers < 1) throw std::invalid_argument("decoder layer count must be at least 1");
  return ANEMemoryUtils::createAlignedArray({decoderLayers, 1, ASRConstants::decoderHiddenSize},
                                            MLMultiArrayDataType::float32, true);
}

}  // namespace

TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(stateArray(decoderLayers)), cellState(stateArray(decoderLayers)) {}

// The invalid_argument for a layer count below 1 is converted here too; an ASRError passes through
// unchanged.
TdtDecoderState TdtDecoderState::make(int decoderLayers) {
  try {
    return TdtDecoderState(decoderLayers);
  } catch (const ASRError&) {
    throw;
  } catch (const std::exception& error) {
    throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
  }
}

TdtDecoderState TdtDecoderState::copy() const {
  // The layer count is read back from the first dimension: a [2, 1, 640] state gets a two-layer
  // duplicate.
  TdtDecoderState duplicate(static_cast<int>(hiddenState->shape().front()));
  duplicate.hiddenState->copyFrom(*hiddenState);
  duplicate.cellState->copyFrom(*cellState);
  if (predictorOutput) {
    duplicate.predictorOutput = std::make_shared<MLMultiArray>(predictorOutput->shape(), predictorOutput->dataType());
    duplicate.predictorOutput->copyFrom(*predictorOutput);
  }
  duplicate.lastToken = lastToken;
  duplicate.timeJump = timeJump;
  return duplicate;
}

// The arrays are zeroed rather than replaced, so plain copies sharing them see the zeros too.
void TdtDecoderState::reset() {
  hiddenState->reset(0);
  cellState->reset(0);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

// Swaps in the result's arrays without copying values; an absent output keeps the current array.
void TdtDecoderState::update(const platform::ml::MLFeatureProvider& result) {
  if (auto h = result.featureValue("h_out"); h && h->multiArrayValue()) hiddenState = h->multiArrayValue();
  if (auto c = result.featureValue("c_out"); c && c->multiArrayValue()) cellState = c->multiArrayValue();
}

}  // namespace corvane
