/*
 * Names the outputs of a cache-carrying model so that callers can wire each layer's state by
 * index. `discover` groups a model's outputs by exact shape, puts the two per-layer lists in order
 * with `sortByKey` and throws a DiscoveryError when a count is off. `aneKeys` fills the same
 * structure from fixed names and looks at no model. Nothing here keeps state between calls.
 */
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include <algorithm>
#include <limits>

#include "Corvane/Shared/StringUtils.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The factories below already compose the whole message, so the kind adds nothing to it.
std::string describe(PocketTtsLayerKeysDiscoveryErrorKind, const std::string& message) { return message; }

namespace {

std::string truthText(bool value) { return value ? "true" : "false"; }

}  // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                     int expectedLayers,
                                                                                     int actualCaches) {
  return {Kind::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                   std::to_string(expectedLayers) + " cache outputs, found " +
                                   std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                        int cacheCount,
                                                                                        int positionCount) {
  return {Kind::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                                      " cache outputs but " + std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(
    const std::string& modelName, bool hasTransformer, bool hasEos) {
  return {Kind::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                          truthText(hasTransformer) + ", eos=" + truthText(hasEos) + ")"};
}

// Walks back from the end over ASCII digits and parses what it passed. A name without a final
// digit, or an empty one, gives nullopt, which `sortByKey` places last.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == name.size()) return std::nullopt;
  return StringUtils::parseDecimalInteger(name.substr(start));
}

std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
  static constexpr std::string_view prefix = "new_cache_";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  // Without a second underscore `find` gives npos and `substr` takes the whole rest, so a bare
  // "new_cache_5" parses too.
  const auto number = StringUtils::parseDecimalInteger(rest.substr(0, rest.find('_')));
  if (!number) return std::nullopt;
  // Numbers pair up by layer: 1 and 2 give 0, 3 and 4 give 1, so "new_cache_3_x" belongs to layer
  // 1.
  return (*number - 1) / 2;
}

void PocketTtsLayerKeys::sortByKey(std::vector<std::string>& names,
                                   std::optional<std::int64_t> (*key)(std::string_view name)) {
  const auto keyOf = [key](const std::string& name) {
    // The largest integer stands in for a missing key, which sends such names to the end.
    return key(name).value_or(std::numeric_limits<std::int64_t>::max());
  };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const std::int64_t keyA = keyOf(a), keyB = keyOf(b);
    // Comparing numbers puts "var_9" before "var_10", where plain text order would swap them. The
    // name decides ties, so the result does not depend on the order in which the model lists its
    // outputs.
    return keyA != keyB ? keyA < keyB : a < b;
  });
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::MLModel& model, ModelKind kind, int expectedLayers,
                                                const std::string& modelName) {
  // Shapes must match in rank and in every dimension. A cache of another length than 512 falls
  // into no group and shows up below as a cache too few.
  const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64}, positionShape{1}, transformerShape{1, 1, 1024},
      eosShape{1, 1, 1};
  PocketTtsLayerKeys keys;
  const auto& description = model.modelDescription();
  for (const std::string& name : description.outputNames) {
    const auto& constraint = description.outputDescriptionsByName.at(name).multiArrayConstraint;
    // Outputs that are not multi-arrays have no shape to compare.
    if (!constraint) continue;
    if (constraint->shape == cacheShape)
      keys.cacheKeys.push_back(name);
    else if (constraint->shape == positionShape)
      keys.positionKeys.push_back(name);
    else if (constraint->shape == transformerShape)
      keys.transformerOut = name;
    else if (constraint->shape == eosShape)
      keys.eosLogit = name;
  }
  // Output order in the description says nothing about layers, so both lists are sorted before an
  // index into them means anything.
  sortByKey(keys.cacheKeys, &cacheLayerIndex);
  sortByKey(keys.positionKeys, &trailingNumber);
  const auto caches = static_cast<int>(keys.cacheKeys.size());
  if (caches != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches);
  const auto positions = static_cast<int>(keys.positionKeys.size());
  // The cache count has just been found equal to `expectedLayers`, so that number is passed as the
  // cache count of the message.
  if (positions != expectedLayers) throw DiscoveryError::positionMismatch(modelName, expectedLayers, positions);
  // A prefill result never carries these two names, even if the model has outputs of those shapes.
  if (kind == ModelKind::condPrefillKind) {
    keys.transformerOut.reset();
    keys.eosLogit.reset();
  } else if (!keys.transformerOut || !keys.eosLogit) {
    throw DiscoveryError::missingFlowLMOutputs(modelName, keys.transformerOut.has_value(), keys.eosLogit.has_value());
  }
  return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
  PocketTtsLayerKeys keys;
  // Engaged even for zero layers, so the presence of `vCacheKeys` alone tells split caches from
  // the combined ones of `discover`.
  keys.vCacheKeys.emplace();
  for (int layer = 0; layer < layers; ++layer) {
    const std::string index = std::to_string(layer);
    keys.cacheKeys.push_back("new_k_cache" + index);
    keys.vCacheKeys->push_back("new_v_cache" + index);
    keys.positionKeys.push_back("new_position" + index);
  }
  if (kind == ModelKind::flowlmStepKind) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

}  // namespace corvane
