#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

enum class PocketTtsMimiKeysDiscoveryErrorKind { unmatchedStateInput, missingAudioOutput };
std::string describe(PocketTtsMimiKeysDiscoveryErrorKind kind, const std::string& message);

// The Mimi decoder's audio output and, for each recurrent state input, the output that
// carries its next value, found from the model's description.
struct PocketTtsMimiKeys {
  class DiscoveryError : public FamilyError<PocketTtsMimiKeysDiscoveryErrorKind> {
    using FamilyError::FamilyError;

   public:
    static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
    static DiscoveryError missingAudioOutput() { return {Kind::missingAudioOutput}; }
  };

  struct StatePair {
    std::string input;
    std::string output;
    bool operator==(const StatePair&) const = default;
  };

  std::string audioOutput;
  // In the canonical order of `stateInputOrder`.
  std::vector<StatePair> stateMapping;
  // Every multi-array input but "latent".
  std::map<std::string, std::vector<std::int64_t>> stateShapes;

  // The recurrent state inputs of the decoder, in the order they are paired.
  static const std::vector<std::string>& stateInputOrder();

  // The audio output is the output of shape [1, 1, 1920]. A state input pairs with the
  // output of its own name, else with the first remaining output of its shape by
  // `PocketTtsLayerKeys::trailingNumber`. Throws DiscoveryError.
  static PocketTtsMimiKeys discover(const platform::ml::MLModel& model);
};

}  // namespace corvane
