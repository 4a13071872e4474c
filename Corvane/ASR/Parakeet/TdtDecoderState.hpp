#pragma once
#include <memory>
#include <optional>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The recurrent state of the TDT prediction network that a caller passes in and out
// of each decoding pass, so that consecutive windows of one stream continue. Copies
// share the two arrays (the decoder model writes its new state into them in place),
// so one state belongs to one stream at a time.
struct TdtDecoderState {
  // [decoderLayers, 1, 640] Float32, aligned and zero-filled.
  std::shared_ptr<platform::ml::MLMultiArray> hiddenState;
  std::shared_ptr<platform::ml::MLMultiArray> cellState;
  // The last non-blank token the decoder was fed.
  std::optional<int> lastToken;
  // The decoder's raw output for the token last fed, so that the next joint call
  // can use it without feeding that token again; null when nothing is cached.
  std::shared_ptr<platform::ml::MLMultiArray> predictorOutput;
  // Frames by which the previous pass ran past the end of its window.
  std::optional<int> timeJump;

  // Throws the allocator's error.
  explicit TdtDecoderState(int decoderLayers);
  // The same for callers that want one error type: an allocation failure (or a layer
  // count below 1) is thrown as ASRError::processingFailed("Failed to allocate
  // decoder state: ...").
  static TdtDecoderState make(int decoderLayers);

  // A state of its own with the same values: the arrays are copied, so decoding with
  // one leaves the other as it was (a streaming window decoded on a copy is committed
  // only when it succeeds).
  TdtDecoderState copy() const;
  // Zeroes both arrays in place and clears token, projection and time jump.
  void reset();
  // Takes "h_out" and "c_out" from a decoder result when present.
  void update(const platform::ml::MLFeatureProvider& result);
  // True when no token has been fed and no projection is cached.
  bool isFresh() const { return !lastToken && !predictorOutput; }
};

}  // namespace corvane
