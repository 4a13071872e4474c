#pragma once
#include <cstdint>
#include <memory>

#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// A read-only, strided view of one window's encoder output ([1, H, T] or [1, T, H])
// that copies single frames without copying the whole output. The layout is
// detected once, at construction.
class EncoderFrameView {
 public:
  // Throws ASRError::processingFailed for a wrong rank, batch, hidden size, data type
  // or an empty window.
  EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput, int64_t validLength,
                   int64_t expectedHiddenSize);

  // Copies frame `at` (hiddenSize floats) to `into`, `destinationStride` apart.
  void copyFrame(int64_t at, float* into, int64_t destinationStride) const;

  int64_t hiddenSize() const { return hiddenSize_; }
  int64_t count() const { return count_; }
  int timeAxis() const { return timeAxis_; }
  int hiddenAxis() const { return hiddenAxis_; }
  int64_t timeStride() const { return timeStride_; }
  int64_t hiddenStride() const { return hiddenStride_; }
  int64_t timeBaseOffset() const { return timeBaseOffset_; }

 private:
  int64_t hiddenSize_;
  int64_t count_ = 0;
  std::shared_ptr<platform::ml::MLMultiArray> array_;  // keeps basePointer_ alive
  int timeAxis_ = 2;
  int hiddenAxis_ = 1;
  int64_t timeStride_ = 0;
  int64_t hiddenStride_ = 0;
  int64_t timeBaseOffset_ = 0;
  const float* basePointer_ = nullptr;
};

}  // namespace corvane
