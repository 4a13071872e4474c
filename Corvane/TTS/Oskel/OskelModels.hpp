#pragma once
#include <string>

#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/Oskel/OskelVariant.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane::OskelModels {

// The encoder's role in the plan, and each bucket's synthesizer ("Synthesizer f256").
inline const std::string encoderRole = "Encoder";
std::string synthesizerRole(int frames);

// A variant's repository folder: the encoder, then the synthesizer of every frame bucket
// in ascending order, each with what the synthesizer code feeds and reads (the latent's
// channel count is the variant's). The repository's required set comes from here; the
// model store loads the encoder at start and each bucket on first use, checking every model
// against its contract.
ModelBundlePlan bundlePlan(OskelVariant variant,
                           platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

}  // namespace corvane::OskelModels
