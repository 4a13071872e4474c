#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/EncoderFrameView.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace corvane {

// One joint call's answer: the token, its probability as delivered, the duration
// class and, when asked for, the top-K candidates.
struct TdtJointDecision {
  int token = 0;
  float probability = 0;
  int durationBin = 0;
  std::optional<std::vector<int>> topKIds;
  std::optional<std::vector<float>> topKLogits;
};

struct TdtDurationMapping {
  // The frame count of a duration class; throws ASRError::processingFailed outside the bins.
  static int mapDurationBin(int index, const std::vector<int>& durationBins);
};

// The joint model's input: one encoder frame and the normalised decoder projection.
// Made once per pass; only the contents of the two arrays change between calls.
class ReusableJointInputProvider : public platform::ml::MLFeatureProvider {
 public:
  ReusableJointInputProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                             std::shared_ptr<platform::ml::MLMultiArray> decoderStep);
  std::vector<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(std::string_view featureName) const override;

  const std::shared_ptr<platform::ml::MLMultiArray> encoderStep;
  const std::shared_ptr<platform::ml::MLMultiArray> decoderStep;
};

// The decoder and joint model calls of one decoding pass, with their prediction
// options (output backings are replaced before each call).
class TdtModelInference {
 public:
  // Inputs of one decoder step, made once per pass.
  struct DecoderInputs {
    std::shared_ptr<platform::ml::MLMultiArray> targets;       // [1, 1] Int32
    std::shared_ptr<platform::ml::MLMultiArray> targetLength;  // [1] Int32, holds 1
  };
  // The joint's outputs, written in place by each call.
  struct JointBackings {
    std::shared_ptr<platform::ml::MLMultiArray> tokenId;    // [1, 1, 1] Int32
    std::shared_ptr<platform::ml::MLMultiArray> tokenProb;  // [1, 1, 1] Float32
    std::shared_ptr<platform::ml::MLMultiArray> duration;   // [1, 1, 1] Int32
  };

  static DecoderInputs makeDecoderInputs();
  static JointBackings makeJointBackings();

  // Feeds `token` to the decoder with `state`'s arrays, which receive the new hidden
  // and cell state in place; returns the raw "decoder" output.
  std::shared_ptr<platform::ml::MLMultiArray> runDecoder(const platform::ml::MLModel& decoderModel, int token,
                                                         TdtDecoderState& state, const DecoderInputs& inputs);

  // Copies frame `timeIndex` into the encoder step and runs the joint model.
  TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                    const platform::ml::MLModel& model, float* encoderDestPtr,
                                    int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                    const JointBackings& backings, bool needsTopK);

  // The 640 projection values laid out as [1, 640, 1] Float32 in `into` (or a new
  // aligned array); accepts [1, 1, 640] and [1, 640, 1] projections.
  static std::shared_ptr<platform::ml::MLMultiArray> normalizeDecoderProjection(
      const platform::ml::MLMultiArray& projection, std::shared_ptr<platform::ml::MLMultiArray> into = nullptr);

  // The options of every decoder and joint call of this decoder. The two calls bind
  // different outputs, so each keeps its own copy of the options with its backings
  // bound once and rebound only when the arrays change: the joint runs once per
  // frame and must not rebuild its bindings every time.
  platform::ml::MLPredictionOptions predictionOptions;

 private:
  platform::ml::MLPredictionOptions decoderOptions_;
  platform::ml::MLPredictionOptions jointOptions_;
  const platform::ml::MLMultiArray* boundHidden_ = nullptr;
  const platform::ml::MLMultiArray* boundCell_ = nullptr;
  const platform::ml::MLMultiArray* boundTokenId_ = nullptr;
};

}  // namespace corvane
