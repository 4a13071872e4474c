#include "platform/ml/MLFeatureProvider.hpp"

namespace platform::ml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    std::initializer_list<std::pair<std::string, MLFeatureValue>> features) {
  for (const auto& [name, value] : features) set(name, value);
}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::vector<std::pair<std::string, MLFeatureValue>> features) {
  for (auto& [name, value] : features) set(std::move(name), std::move(value));
}

std::vector<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  names.reserve(features_.size());
  for (const auto& entry : features_) names.push_back(entry.first);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(std::string_view featureName) const {
  for (const auto& [name, value] : features_) {
    if (name == featureName) return value;
  }
  return std::nullopt;
}

void MLDictionaryFeatureProvider::set(std::string name, MLFeatureValue value) {
  for (auto& entry : features_) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  features_.emplace_back(std::move(name), std::move(value));
}

std::shared_ptr<MLMultiArray> MLDictionaryFeatureProvider::multiArray(std::string_view featureName) const {
  for (const auto& [name, value] : features_) {
    if (name == featureName) return value.multiArrayValue();
  }
  return nullptr;
}

}  // namespace platform::ml
