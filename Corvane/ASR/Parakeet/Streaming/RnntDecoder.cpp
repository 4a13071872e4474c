/*
 * Decodes streaming encoder output frame by frame with a greedy transducer loop, through either
 * one fused model or a separate decoder and joint. Each step reads the last token and the two
 * state arrays and returns a candidate token with new states, without changing the decoder's own
 * state. The loop alone decides whether to adopt them: a normal token does, while a blank or the
 * end-of-utterance token discards them. The adopted values carry over to the next chunk until the
 * state is reset, and a call that throws puts back the values it started with.
 */
#include "Corvane/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include <algorithm>

#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::string describe(RnntDecoderErrorKind, const std::string& outputName) {
  return "RNNT decoder missing expected output: " + outputName;
}

namespace {

std::shared_ptr<MLMultiArray> zeroRnntState() {
  return EncoderCacheManager::createZeroArray({RnntDecoder::layers, 1, RnntDecoder::hiddenSize},
                                              MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> requiredOutput(const MLDictionaryFeatureProvider& output, const std::string& name) {
  auto array = output.multiArray(name);
  if (!array) throw RnntDecoderError::missingOutput(name);
  return array;
}

int32_t tokenOf(const MLDictionaryFeatureProvider& output) {
  // The model's output is read as a single token: only element 0 counts.
  return static_cast<int32_t>(requiredOutput(output, "token_id")->value(0));
}

// The last time step of a decoder output [1, H, U] with U ≥ 2, as a new [1, H, 1] array;
// any other output is used as it is.
std::shared_ptr<MLMultiArray> lastDecoderStep(const std::shared_ptr<MLMultiArray>& decoderOutput) {
  const auto& shape = decoderOutput->shape();
  if (shape.size() != 3 || shape[2] < 2) return decoderOutput;
  auto step = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, shape[1], 1}, MLMultiArrayDataType::float32);
  // Time steps count from 0, so for U = 2 the step at index 1 is copied.
  StreamingAsrUtils::copyTimeStep(*decoderOutput, shape[2] - 1, *step);
  return step;
}

}  // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                         std::shared_ptr<platform::ml::MLModel> jointModel,
                         std::shared_ptr<platform::ml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      hState_(zeroRnntState()),
      cState_(zeroRnntState()),
      targets_(std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::int32)),
      targetLength_(std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32)) {
  // Set once and left alone, because each decoder call is fed exactly one token.
  targetLength_->setValue(0, 1);
}

// Fresh arrays are made rather than the old ones cleared, so anyone still holding an earlier state
// array keeps its values.
void RnntDecoder::resetState() {
  hState_ = zeroRnntState();
  cState_ = zeroRnntState();
  lastToken_ = blankId;
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, int /*timeOffset*/,
                                                     int skipFrames, std::optional<int> validOutLen) {
  const auto& shape = encoderOutput.shape();
  // An output that is not three-dimensional counts as having no frames, so the call returns an
  // empty result and leaves the state alone.
  const int64_t frames = shape.size() == 3 ? shape[2] : 0;
  const int64_t features = shape.size() == 3 ? shape[1] : 0;
  // With T = 10, validOutLen 7 and skipFrames 2, frames 2 to 6 are decoded. A limit larger than T
  // has no effect.
  const int64_t bound = validOutLen ? std::min<int64_t>(frames, *validOutLen) : frames;

  // Steps replace the state arrays rather than write into them, so the state before
  // the call is kept by holding on to it.
  const auto savedH = hState_;
  const auto savedC = cState_;
  const int32_t savedToken = lastToken_;
  DecodeResult result;
  try {
    std::shared_ptr<MLMultiArray> encoderStep;
    for (int64_t t = std::max(skipFrames, 0); t < bound; ++t) {
      // One buffer is made at the first decoded frame and overwritten for each later one, so a
      // call with nothing to decode allocates none.
      if (!encoderStep) {
        encoderStep =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, features, 1}, MLMultiArrayDataType::float32);
      }
      StreamingAsrUtils::copyTimeStep(encoderOutput, t, *encoderStep);
      // If both queries yield a token, the loop moves on without having seen a blank, which bounds
      // the work per frame.
      for (int query = 0; query < maxSymbolsPerStep; ++query) {
        StepResult step = fusedModel_ ? runFusedStep(encoderStep) : runReferenceStep(encoderStep);
        // Tokens found earlier in the call are still returned, with their states adopted. The end
        // token itself is neither recorded nor fed back as the last token.
        if (step.tokenId == eouId) {
          result.eouDetected = true;
          return result;
        }
        // The step's states are dropped, so the next frame is queried with the same token and
        // states. If frame 3 yields 17 and then a blank, token 17 is recorded at frame 3 and frame
        // 4 starts from the states after 17.
        if (step.tokenId == blankId) break;
        result.tokenIds.push_back(step.tokenId);
        result.tokenFrames.push_back(static_cast<int>(t));
        // Token and states advance together, since the next step must pair the token with the
        // states that led to it.
        lastToken_ = step.tokenId;
        hState_ = std::move(step.hState);
        cState_ = std::move(step.cState);
      }
    }
  } catch (...) {
    // The shared targets array needs no restoring, because each step rewrites it from lastToken_.
    hState_ = savedH;
    cState_ = savedC;
    lastToken_ = savedToken;
    throw;
  }
  return result;
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(const std::shared_ptr<MLMultiArray>& encoderStep) {
  targets_->setValue(0, lastToken_);
  const MLDictionaryFeatureProvider input{
      {"targets", targets_}, {"h_in", hState_}, {"c_in", cState_}, {"encoder_step", encoderStep}};
  const MLDictionaryFeatureProvider output = fusedModel_->prediction(input);
  const int32_t token = tokenOf(output);
  // Missing outputs throw before a result exists, so the loop cannot adopt a token without its
  // states.
  auto h = requiredOutput(output, "h_out");
  auto c = requiredOutput(output, "c_out");
  return {token, std::move(h), std::move(c)};
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const std::shared_ptr<MLMultiArray>& encoderStep) {
  targets_->setValue(0, lastToken_);
  const MLDictionaryFeatureProvider decoderInput{
      {"targets", targets_}, {"target_length", targetLength_}, {"h_in", hState_}, {"c_in", cState_}};
  const MLDictionaryFeatureProvider decoderOutput = decoderModel_->prediction(decoderInput);
  // The joint is given a single decoder step, so a longer decoder output is cut down to its last
  // one first.
  const auto decoderStep = lastDecoderStep(requiredOutput(decoderOutput, "decoder"));
  const MLDictionaryFeatureProvider jointOutput = jointModel_->prediction(
      MLDictionaryFeatureProvider{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
  const int32_t token = tokenOf(jointOutput);
  // The states come from the decoder's output; the joint contributes only the token.
  auto h = requiredOutput(decoderOutput, "h_out");
  auto c = requiredOutput(decoderOutput, "c_out");
  return {token, std::move(h), std::move(c)};
}

}  // namespace corvane
