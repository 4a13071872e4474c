#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDState.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace corvane {

// The reusable input of one LS-EEND prediction: a mel chunk, the validity mask of its
// output frames and the recurrent state, whose outputs are written back into the same
// arrays (the prediction options back each state output with its input), so no state
// is copied between predictions.
class LSEENDInput : public platform::ml::MLFeatureProvider {
 public:
  // Without a state, a zero one.
  explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

  const LSEENDState& state() const { return state_; }
  // The given arrays become the live state.
  void setState(LSEENDState state);
  void resetState() { state_.reset(); }

  const std::shared_ptr<platform::ml::MLMultiArray>& melFeatures() const { return melFeatures_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& decoderMask() const { return decoderMask_; }
  const std::shared_ptr<platform::ml::MLMultiArray>& outputProbs() const { return outputProbs_; }
  const platform::ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
  // Leading output frames of the current chunk that a prediction drops.
  std::int64_t warmupFrames = 0;

  // Copies a chunk in. Throws LSEENDError::invalidInputSize when a buffer's count is
  // not its array's (the mask is checked and copied first). Without a warm-up count,
  // the mask's zeros are the warm-up frames.
  void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                  std::optional<std::int64_t> warmupFrames = std::nullopt);

  std::vector<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(std::string_view featureName) const override;

 private:
  void refreshOutputBackings();

  LSEENDState state_;
  std::shared_ptr<platform::ml::MLMultiArray> melFeatures_, decoderMask_, outputProbs_;
  platform::ml::MLPredictionOptions predictionOptions_;
};

}  // namespace corvane
