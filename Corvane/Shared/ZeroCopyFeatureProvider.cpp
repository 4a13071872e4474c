/*
 * Serves named values to model predictions and builds the maps that hold them. Each `chain` looks
 * up one output of another provider and wraps it under the input name the next model expects,
 * while `batchProvider` pairs two lists of arrays by index. The finished maps are only read
 * afterwards, through `featureNames` and `featureValue`.
 */
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"

#include <algorithm>

namespace corvane {

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;

std::vector<std::string> ZeroCopyFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  names.reserve(features_.size());
  for (const auto& [name, value] : features_) names.push_back(name);
  return names;
}

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(std::string_view featureName) const {
  // The map's transparent comparator `std::less<>` lets the view be searched directly, without
  // building a `std::string` first.
  const auto found = features_.find(featureName);
  if (found == features_.end()) return std::nullopt;
  return found->second;
}

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const MLFeatureProvider& from,
                                                                      std::string_view outputName, std::string to) {
  std::optional<MLFeatureValue> value = from.featureValue(outputName);
  if (!value) return std::nullopt;
  Features features;
  features.emplace(std::move(to), std::move(*value));
  return ZeroCopyFeatureProvider(std::move(features));
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(const MLFeatureProvider& from,
                                                                                      std::string_view outputName,
                                                                                      std::string to,
                                                                                      Features additionalFeatures) {
  std::optional<MLFeatureValue> value = from.featureValue(outputName);
  if (!value) return std::nullopt;
  // `insert_or_assign` replaces an existing entry, where `emplace` would keep the caller's value
  // for `to`. The map was taken by value, so the caller's own copy does not change.
  additionalFeatures.insert_or_assign(std::move(to), std::move(*value));
  return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks) {
  std::vector<ZeroCopyDiarizerFeatureProvider> providers;
  // Three waveforms and two masks give two providers, and an empty list on either side gives none.
  const std::size_t n = std::min(waveforms.size(), masks.size());
  providers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    providers.emplace_back(Features{{"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}});
  }
  return providers;
}

}  // namespace corvane
