#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// Plain greedy RNN-transducer decoding for the unified models: per encoder frame, the
// joint network ("joint_decision", which picks the token itself) is asked until it
// answers the blank or `maxSymbolsPerFrame` tokens were emitted, and the LSTM
// prediction network ("decoder") runs once per emitted token. The state it carries is
// the input of its most recent decoder run (last token, h, c), so that the next call
// reproduces the prediction the joint needs. Not thread-safe: one recognizer owns it.
class UnifiedRnntDecoder {
 public:
  struct Emission {
    int64_t token = 0;
    int64_t frame = 0;  // global encoder frame
    float prob = 0;
    bool operator==(const Emission&) const = default;
  };

  // Zero states [decoderLayers, 1, decoderHidden] and the blank as the last token.
  UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                     std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config);

  // New zero states and the blank as the last token.
  void reset();

  // Decodes local frames [frameBegin, frameEnd) of `encoded` ([1, D, T] Float32); each
  // emission's frame is its local frame plus `globalFrameOffset`. The decoder runs once
  // even for an empty range. All or nothing: when a model fails (or leaves out an output:
  // ASRError::processingFailed), the state is what it was before the call, so the same
  // frames can be decoded again.
  std::vector<Emission> decode(const platform::ml::MLMultiArray& encoded, int64_t frameBegin, int64_t frameEnd,
                               int64_t globalFrameOffset);

  int32_t lastToken() const { return lastToken_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& hState() const { return hState_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& cState() const { return cState_; }
  const UnifiedConfig& config() const { return config_; }

 private:
  // The three outputs of one decoder run.
  struct DecoderStep {
    std::shared_ptr<platform::ml::MLMultiArray> decoder, hOut, cOut;
  };
  DecoderStep runDecoder(int32_t token, const std::shared_ptr<platform::ml::MLMultiArray>& h,
                         const std::shared_ptr<platform::ml::MLMultiArray>& c) const;
  std::shared_ptr<platform::ml::MLMultiArray> zeroState() const;

  std::shared_ptr<platform::ml::MLModel> decoderModel_;
  std::shared_ptr<platform::ml::MLModel> jointDecisionModel_;
  UnifiedConfig config_;
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  int32_t lastToken_;
};

}  // namespace corvane
