/*
 * Turns encoder frames into tokens with a greedy transducer loop over two models. A decode call
 * first reruns the prediction network on the carried token and states, then lets the joint choose
 * tokens frame by frame, feeding each non-blank token back through the prediction network.
 * Progress is kept in local variables and stored at the end, so consecutive calls continue one
 * hypothesis until reset starts a new one.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// `config_` must stay declared before the states and the last token, since their initialisers read
// it.
UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                                       std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      hState_(zeroState()),
      cState_(zeroState()),
      lastToken_(static_cast<int32_t>(config_.blankIdx)) {}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState() const {
  return EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                              MLMultiArrayDataType::float32);
}

// Both arrays are created before either member changes, so a failed allocation leaves the old
// state whole.
void UnifiedRnntDecoder::reset() {
  auto h = zeroState();
  auto c = zeroState();
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

// Runs the prediction network for one token without touching the carried state; the caller decides
// whether to keep the result.
UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(int32_t token, const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) const {
  auto targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::int32);
  targets->data<int32_t>()[0] = token;
  auto targetLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
  targetLength->data<int32_t>()[0] = 1;
  const auto output = decoderModel_->prediction(UnifiedDecoderFeatureProvider(h, c, targets, targetLength));
  DecoderStep step{output.multiArray("decoder"), output.multiArray("h_out"), output.multiArray("c_out")};
  if (!step.decoder || !step.hOut || !step.cOut) throw ASRError::processingFailed("Unified decoder failed");
  return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded, int64_t frameBegin,
                                                                     int64_t frameEnd, int64_t globalFrameOffset) {
  // The state moves only when the whole call succeeds: the pending values are the
  // inputs of the latest decoder run.
  int32_t pendingToken = lastToken_;
  std::shared_ptr<MLMultiArray> pendingH = hState_, pendingC = cState_;
  // Rebuilds the prediction for the last token, which is not stored between calls.
  DecoderStep current = runDecoder(pendingToken, pendingH, pendingC);

  std::vector<Emission> emissions;
  if (frameBegin < frameEnd) {
    // Dimension 1 is the encoder width; an array that is not three-dimensional gives 0.
    const int64_t width = encoded.shape().size() == 3 ? encoded.shape()[1] : 0;
    auto encoderStep = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width, 1}, MLMultiArrayDataType::float32);
    for (int64_t t = frameBegin; t < frameEnd; ++t) {
      StreamingAsrUtils::copyTimeStep(encoded, t, *encoderStep);
      // The cap stops a joint that never answers blank from holding the loop on one frame.
      for (int64_t symbols = 0; symbols < config_.maxSymbolsPerFrame; ++symbols) {
        const auto joint =
            jointDecisionModel_->prediction(UnifiedJointDecisionFeatureProvider(encoderStep, current.decoder));
        const auto tokenId = joint.multiArray("token_id");
        if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
        const auto token = static_cast<int32_t>(tokenId->value(0));
        // A blank leaves `current` as it is, so the next frame is judged with the same prediction.
        if (token == config_.blankIdx) break;
        const auto tokenProb = joint.multiArray("token_prob");
        // With an offset of 100, a token from local frame 3 is reported at frame 103.
        emissions.push_back({token, globalFrameOffset + t, tokenProb ? static_cast<float>(tokenProb->value(0)) : 0.0f});
        DecoderStep next = runDecoder(token, current.hOut, current.cOut);
        // Keeps the inputs of the run just made, not its outputs. If token 7 was run with h1 and
        // c1, the next call repeats exactly that run; storing its outputs would apply token 7
        // twice.
        pendingToken = token;
        pendingH = current.hOut;
        pendingC = current.cOut;
        current = std::move(next);
      }
    }
  }
  // Reached when no model call threw, which is what makes a failed call repeatable.
  lastToken_ = pendingToken;
  hState_ = std::move(pendingH);
  cState_ = std::move(pendingC);
  return emissions;
}

}  // namespace corvane
