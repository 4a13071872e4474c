/*
 * Allocates, zeroes and copies the recurrent arrays that carry a stream from one prediction to the
 * next. Their sizes come from the model's metadata, and values are copied with the stride-aware
 * helper. One copy allocates new arrays, the other fills arrays that already exist.
 */
#include "Corvane/Diarizer/LS-EEND/LSEENDState.hpp"

#include "Corvane/Shared/ANEMemoryUtils.hpp"

namespace corvane {

using platform::ml::MLMultiArrayDataType;

namespace {
LSEENDState::Array zeroArray(std::vector<std::int64_t> shape) {
  return ANEMemoryUtils::createAlignedArray(std::move(shape), MLMultiArrayDataType::float32, true);
}
LSEENDState::Array copyOf(const LSEENDState::Array& array) {
  auto copy = ANEMemoryUtils::createAlignedArray(array->shape(), array->dataType(), true);
  ANEMemoryUtils::strideAwareCopy(*array, *copy);
  return copy;
}
}  // namespace

LSEENDState LSEENDState::zero(const LSEENDMetadata& m) {
  const std::int64_t headDim = m.headDim();
  // All six fields have the same type, so the compiler will not notice a swap: keep this list in
  // declaration order. For 256 units, 4 heads and a convDelay of 9, headDim is 64 and the window
  // is 18 wide.
  LSEENDState state{
      zeroArray({m.encNLayers, 1, m.nHeads, headDim, headDim}),          zeroArray({m.encNLayers, 1}),
      zeroArray({m.encNLayers, 1, m.convKernelSize, m.nUnits}),          zeroArray({1, m.nUnits, 2 * m.convDelay}),
      zeroArray({m.decNLayers, m.maxNspks, m.nHeads, headDim, headDim}), zeroArray({m.decNLayers, 1})};
  state.reset();
  return state;
}

void LSEENDState::reset() {
  // The list copies only the pointers, so the zeros reach the live arrays.
  for (const Array& array : {encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale}) array->reset(0);
}

LSEENDState LSEENDState::copy() const {
  return {copyOf(encRetKv),  copyOf(encRetScale), copyOf(encConvCache),
          copyOf(cnnWindow), copyOf(decRetKv),    copyOf(decRetScale)};
}

void LSEENDState::copy(LSEENDState& other) const {
  ANEMemoryUtils::strideAwareCopy(*encRetKv, *other.encRetKv);
  ANEMemoryUtils::strideAwareCopy(*encRetScale, *other.encRetScale);
  ANEMemoryUtils::strideAwareCopy(*encConvCache, *other.encConvCache);
  ANEMemoryUtils::strideAwareCopy(*cnnWindow, *other.cnnWindow);
  ANEMemoryUtils::strideAwareCopy(*decRetKv, *other.decRetKv);
  ANEMemoryUtils::strideAwareCopy(*decRetScale, *other.decRetScale);
}

}  // namespace corvane
