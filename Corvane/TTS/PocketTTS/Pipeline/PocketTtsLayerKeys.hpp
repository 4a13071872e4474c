#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

enum class PocketTtsLayerKeysDiscoveryErrorKind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
std::string describe(PocketTtsLayerKeysDiscoveryErrorKind kind, const std::string& message);

// The output names of a cache-carrying model (conditioning prefill or flow-LM step), found
// by shape because the converter gives most outputs generated names; the neural-engine
// builds use fixed names instead (`aneKeys`). Entry i of each list belongs to layer i.
struct PocketTtsLayerKeys {
  enum class ModelKind { condPrefillKind, flowlmStepKind };

  class DiscoveryError : public FamilyError<PocketTtsLayerKeysDiscoveryErrorKind> {
    using FamilyError::FamilyError;

   public:
    static DiscoveryError shapeMismatch(const std::string& modelName, int expectedLayers, int actualCaches);
    static DiscoveryError positionMismatch(const std::string& modelName, int cacheCount, int positionCount);
    static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);
  };

  std::vector<std::string> cacheKeys;
  // Only for the neural-engine builds, whose keys and values are separate outputs: the
  // value caches (`cacheKeys` then holds the key caches).
  std::optional<std::vector<std::string>> vCacheKeys;
  std::vector<std::string> positionKeys;
  std::optional<std::string> transformerOut;
  std::optional<std::string> eosLogit;

  bool operator==(const PocketTtsLayerKeys&) const = default;

  // Outputs of shape [2, 1, 512, 16, 64] are the layer caches (ordered by
  // `cacheLayerIndex`), [1] the positions (by `trailingNumber`), [1, 1, 1024] the
  // transformer output and [1, 1, 1] the end-of-speech logit; the last two are required of
  // a step model and dropped for a prefill model. Throws DiscoveryError.
  static PocketTtsLayerKeys discover(const platform::ml::MLModel& model, ModelKind kind, int expectedLayers,
                                     const std::string& modelName);
  // "new_k_cache<i>", "new_v_cache<i>", "new_position<i>", and for a step model
  // "transformer_out" and "is_eos".
  static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);

  // The decimal number that ends the name ("var_1234" → 1234).
  static std::optional<std::int64_t> trailingNumber(std::string_view name);
  // "new_cache_<n>_…" → (n − 1) / 2, truncated toward zero.
  static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
  // Ascending by key (a missing key last), equal keys by name; stable.
  static void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(std::string_view name));
};

}  // namespace corvane
