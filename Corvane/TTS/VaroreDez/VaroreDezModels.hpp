#pragma once
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezStage.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"

namespace corvane::VaroreDezModels {

// A variant's folder: the seven stage bundles in stage order (roles are the stages' raw
// values) with what the synthesizer feeds and reads of each, the vocabulary, the default
// voice and, for mandarin, the polyphone model. The repository's required sets come from
// here; the model store loads the stages by it and checks each against its contract.
ModelBundlePlan bundlePlan(VaroreDezVariant variant,
                           const VaroreDezComputeUnits& computeUnits = VaroreDezComputeUnits::allAne());

}  // namespace corvane::VaroreDezModels
