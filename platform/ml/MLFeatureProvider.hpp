#pragma once
// Where a prediction takes its inputs from and how it hands back its outputs. A model asks
// a provider only for the inputs it declares, so a caller-defined provider can hold more
// (or compute values lazily).
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/MLFeatureValue.hpp"

namespace platform::ml {

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  // The names this provider can answer, in a fixed order.
  virtual std::vector<std::string> featureNames() const = 0;
  // The value of one name, or nothing when the provider has none by that name.
  virtual std::optional<MLFeatureValue> featureValue(std::string_view featureName) const = 0;
};

// A fixed set of named values. Names keep the order in which they were given (a prediction
// result lists its outputs in the model description's order); a later duplicate replaces
// the earlier value in place.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  MLDictionaryFeatureProvider() = default;
  MLDictionaryFeatureProvider(std::initializer_list<std::pair<std::string, MLFeatureValue>> features);
  explicit MLDictionaryFeatureProvider(std::vector<std::pair<std::string, MLFeatureValue>> features);

  std::vector<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(std::string_view featureName) const override;

  void set(std::string name, MLFeatureValue value);
  // The multi-array under a name, or null when it is absent or not an array.
  std::shared_ptr<MLMultiArray> multiArray(std::string_view featureName) const;
  const std::vector<std::pair<std::string, MLFeatureValue>>& dictionary() const { return features_; }

 private:
  std::vector<std::pair<std::string, MLFeatureValue>> features_;
};

}  // namespace platform::ml
