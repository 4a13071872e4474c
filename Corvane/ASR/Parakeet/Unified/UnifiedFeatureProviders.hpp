/*
 * Hands the encoder, decoder and joint models their input arrays by name. A provider is filled
 * once through its constructor and afterwards only read. An unknown name still gets one of the
 * arrays and not an empty optional, so a new model input needs its own branch in featureValue() as
 * well as an entry in featureNames().
 */
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The inputs of the unified family's three models, held by reference: a prediction reads
// the arrays in place. Each provider answers every name by its length and first letter,
// since the models only ask for the names they declare, which are exactly these.
class UnifiedEncoderFeatureProvider final : public platform::ml::MLFeatureProvider {
 public:
  UnifiedEncoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> mel,
                                std::shared_ptr<platform::ml::MLMultiArray> melLength)
      : mel_(std::move(mel)), melLength_(std::move(melLength)) {}
  // "mel", "mel_length".
  std::vector<std::string> featureNames() const override { return {"mel", "mel_length"}; }
  // Three letters can only be "mel"; whatever else is asked for gets the length.
  std::optional<platform::ml::MLFeatureValue> featureValue(std::string_view name) const override {
    return name.size() == 3 ? mel_ : melLength_;
  }

 private:
  // Shared ownership keeps the arrays alive for as long as the provider is.
  std::shared_ptr<platform::ml::MLMultiArray> mel_, melLength_;
};

class UnifiedDecoderFeatureProvider final : public platform::ml::MLFeatureProvider {
 public:
  // The four parameters have the same type and come in a different order from featureNames(), so
  // swapped arguments would compile without complaint.
  UnifiedDecoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> hIn,
                                std::shared_ptr<platform::ml::MLMultiArray> cIn,
                                std::shared_ptr<platform::ml::MLMultiArray> targets,
                                std::shared_ptr<platform::ml::MLMultiArray> targetLength)
      : hIn_(std::move(hIn)),
        cIn_(std::move(cIn)),
        targets_(std::move(targets)),
        targetLength_(std::move(targetLength)) {}
  // "targets", "target_length", "h_in", "c_in".
  std::vector<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
  // The lengths tell the names apart: "targets" has 7 characters, "h_in" and "c_in" have 4 and
  // differ in the first letter, and "target_length" with 13 falls through to the end.
  std::optional<platform::ml::MLFeatureValue> featureValue(std::string_view name) const override {
    if (name.size() == 7) return targets_;
    if (name.size() == 4) return name.front() == 'h' ? hIn_ : cIn_;
    return targetLength_;
  }

 private:
  std::shared_ptr<platform::ml::MLMultiArray> hIn_, cIn_, targets_, targetLength_;
};

class UnifiedJointDecisionFeatureProvider final : public platform::ml::MLFeatureProvider {
 public:
  UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                                      std::shared_ptr<platform::ml::MLMultiArray> decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
  // "encoder_step", "decoder_step".
  std::vector<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
  std::optional<platform::ml::MLFeatureValue> featureValue(std::string_view name) const override {
    // The two names differ in their first letter; the empty check comes first because front() on
    // an empty view is undefined.
    return !name.empty() && name.front() == 'e' ? encoderStep_ : decoderStep_;
  }

 private:
  std::shared_ptr<platform::ml::MLMultiArray> encoderStep_, decoderStep_;
};

}  // namespace corvane
