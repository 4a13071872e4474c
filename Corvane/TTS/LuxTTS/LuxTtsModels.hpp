#pragma once
#include <optional>
#include <string>

#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

// The LuxTTS repository's bundle for one variant: the variant's text encoder and flow
// decoder, the two fixed-length vocoders (each with the tensors the synthesizer feeds and
// reads), "tokens.txt" and "config.json" (present, never read). The repository's required
// set comes from here; the model store loads the models by it and checks each against its
// contract.
namespace corvane::LuxTtsModels {

inline const std::string textEncoderRole = "TextEncoder", fmDecoderRole = "FmDecoder";
inline const std::string tokensRole = "Tokens", configRole = "Config";
// "Vocoder282" or "Vocoder555".
std::string vocoderRole(int bucket);

// The text encoder and flow decoder load on the Neural Engine for "ane" and on the GPU for
// any other variant, the vocoders on the GPU; `computeUnitsOverride` replaces all four.
ModelBundlePlan bundlePlan(const std::string& variant,
                           std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);

}  // namespace corvane::LuxTtsModels
