#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"

namespace corvane {

// A fixed map of named values for a prediction. Arrays inside the values are held
// by reference, so chaining one model's output into the next copies nothing.
class ZeroCopyFeatureProvider : public platform::ml::MLFeatureProvider {
 public:
  using Features = std::map<std::string, platform::ml::MLFeatureValue, std::less<>>;

  explicit ZeroCopyFeatureProvider(Features features) : features_(std::move(features)) {}

  std::vector<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(std::string_view featureName) const override;

  // A provider holding only `from`'s output `outputName` under the name `to`;
  // nothing when `from` has no such output.
  static std::optional<ZeroCopyFeatureProvider> chain(const platform::ml::MLFeatureProvider& from,
                                                      std::string_view outputName, std::string to);

 protected:
  const Features& features() const { return features_; }

 private:
  Features features_;
};

// The diarizer's form, with extra features when chaining and batches of
// waveform and mask pairs.
class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
 public:
  using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

  // `additionalFeatures` plus the chained value, which wins over an additional
  // feature of the same name.
  static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const platform::ml::MLFeatureProvider& from,
                                                              std::string_view outputName, std::string to,
                                                              Features additionalFeatures);

  // One provider with exactly "waveform" and "mask" per pair, as far as the
  // shorter list reaches.
  static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
      const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks);
};

}  // namespace corvane
