#pragma once
#include <optional>
#include <string>

#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane::Supertonic3Models {

// The repository folder for a vector-estimator variant ("dyn-<q>", "ane-<q>", none or any
// other text; Supertonic3VectorEstimator::downloadVariant): the text encoder, duration
// predictor and vocoder, then the variant's vector estimator(s), each with the tensors the
// synthesizer feeds and reads, and "tts.json" and "unicode_indexer.json". Roles are the
// models' names ("TextEncoder", "VectorEstimator_L128_int4"). Compute units: the caller's,
// except that a dynamic quantized estimator runs on the CPU and GPU and a bucket on the
// CPU and Neural Engine unless the caller asks for the CPU only. The repository's required
// sets come from here; the model store loads the models by it and checks each against its
// contract.
ModelBundlePlan bundlePlan(const std::optional<std::string>& veVariant,
                           platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

}  // namespace corvane::Supertonic3Models
