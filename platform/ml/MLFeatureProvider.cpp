/*
 * Keeps named feature values in one vector, in the order given, and finds them by a linear scan.
 * Each way of filling it leaves one entry per name, which is why a lookup can stop at the first
 * match.
 */
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>

namespace platform::ml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    std::initializer_list<std::pair<std::string, MLFeatureValue>> features) {
  for (const auto& [name, value] : features) set(name, value);
}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::vector<std::pair<std::string, MLFeatureValue>> features)
    : features_(std::move(features)) {
  // Keeps the given vector (a prediction result is built this way, without a copy), folding
  // each later duplicate into the first entry of its name.
  for (std::size_t later = 1; later < features_.size();) {
    // For the names a, b, a with later at 2, the search over entries 0 and 1 finds a at 0: its
    // value is replaced and entry 2 is erased, leaving a, b.
    const auto first = std::find_if(features_.begin(), features_.begin() + static_cast<std::ptrdiff_t>(later),
                                    [&](const auto& entry) { return entry.first == features_[later].first; });
    if (first == features_.begin() + static_cast<std::ptrdiff_t>(later)) {
      ++later;
      continue;
    }
    first->second = std::move(features_[later].second);
    // The index stays put, because the erase moves the next entry into this position.
    features_.erase(features_.begin() + static_cast<std::ptrdiff_t>(later));
  }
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

// Reads the stored value in place, without the copy of the whole value that featureValue returns.
std::shared_ptr<MLMultiArray> MLDictionaryFeatureProvider::multiArray(std::string_view featureName) const {
  for (const auto& [name, value] : features_) {
    if (name == featureName) return value.multiArrayValue();
  }
  return nullptr;
}

}  // namespace platform::ml
