/*
 * Gives access to single frames of an encoder output array without first rearranging it. The
 * constructor finds which axis is time and which is hidden, and records their strides and the
 * number of usable frames. copyFrame then turns a frame index into a pointer and picks the
 * cheapest copy the strides allow. Strides count floats, not bytes.
 */
#include "Corvane/ASR/Parakeet/EncoderFrameView.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

using platform::ml::MLMultiArrayDataType;

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput, int64_t validLength,
                                   int64_t expectedHiddenSize)
    : hiddenSize_(expectedHiddenSize), array_(std::move(encoderOutput)) {
  const auto& shape = array_->shape();
  if (shape.size() != 3)
    throw ASRError::processingFailed("Invalid encoder output shape: " + StringUtils::shapeDescription(shape));
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  // The middle axis is tested first, so an output whose last two sizes both equal the hidden size
  // is read as [1, H, T].
  if (shape[1] == expectedHiddenSize) {
    hiddenAxis_ = 1;
    timeAxis_ = 2;
  } else if (shape[2] == expectedHiddenSize) {
    hiddenAxis_ = 2;
    timeAxis_ = 1;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + StringUtils::shapeDescription(shape) +
                                     ", expected " + std::to_string(expectedHiddenSize));
  }
  const auto& strides = array_->strides();
  timeStride_ = strides[static_cast<size_t>(timeAxis_)];
  hiddenStride_ = strides[static_cast<size_t>(hiddenAxis_)];
  // Frames beyond validLength are out of reach: 188 frames with a valid length of 150 give a count
  // of 150. A valid length of zero or less fails the next check.
  count_ = std::min(shape[static_cast<size_t>(timeAxis_)], validLength);
  if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
  // Checked before the cast below, since any other element type would be read as wrong floats.
  if (array_->dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported encoder output type: " +
                                     std::string(platform::ml::toString(array_->dataType())));
  }
  // Arrays address element (t, h) at data + t * timeStride + h * hiddenStride for any
  // sign of the strides, so frame 0 always starts at the data pointer and no base
  // offset is needed, whatever the direction of the time axis.
  timeBaseOffset_ = 0;
  basePointer_ = static_cast<const float*>(array_->dataPointer());
}

void EncoderFrameView::copyFrame(int64_t at, float* into, int64_t destinationStride) const {
  if (at < 0 || at >= count_)
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(at));
  const float* source = basePointer_ + at * timeStride_ + timeBaseOffset_;
  // A zero stride would repeat one element across the whole frame.
  if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  // BLAS takes int sizes and increments, so larger values are refused before anything is written,
  // whichever copy is used.
  if (!std::in_range<int>(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
  if (!std::in_range<int>(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
  if (!std::in_range<int>(destinationStride))
    throw ASRError::processingFailed("Destination stride exceeds supported range");
  // Both sides are contiguous, as in a packed [1, T, H] array. memmove also copes with overlapping
  // buffers.
  if (hiddenStride_ == 1 && destinationStride == 1) {
    if (source != into) std::memmove(into, source, static_cast<size_t>(hiddenSize_) * sizeof(float));
    return;
  }
  // Covers hidden values that lie apart: in a packed [1, 1024, 188] array, neighbours within a
  // frame are 188 floats from each other.
  if (hiddenStride_ > 0 && destinationStride > 0) {
    cblas_scopy(static_cast<int>(hiddenSize_), source, static_cast<int>(hiddenStride_), into,
                static_cast<int>(destinationStride));
    return;
  }
  // BLAS walks negative increments from the far end; keep element order instead.
  for (int64_t h = 0; h < hiddenSize_; ++h) into[h * destinationStride] = source[h * hiddenStride_];
}

}  // namespace corvane
