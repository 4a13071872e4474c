#pragma once
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

// The StyleTTS2 repository folder ("styletts2") as bundle plans: every stage model with
// its compute units and what the synthesizer feeds and reads of it. The repository's
// required sets come from here; the model store loads by these plans and checks each model
// against its contract. Roles are the stage labels ("text_encoder", "bert", …).
namespace corvane::StyleTTS2Models {

// The eight default stage models in loading order. `requested` only chooses between two
// settings per stage: with cpuOnly every stage runs on the CPU, otherwise the stage's own
// units (BERT and the sampler all, the reference encoder CPU and GPU, the first decoder half
// CPU and Neural Engine, the rest CPU).
ModelBundlePlan bundlePlan(platform::ml::MLComputeUnits requested = platform::ml::MLComputeUnits::all);

// The BERT and sampler models of one token bucket (64, 128 or 256; variant "t<bucket>"),
// with all units unless cpuOnly was requested. Throws StyleTTS2Error.noBucketAvailable for
// any other bucket.
ModelBundlePlan bucketPlan(int tokenBucket, platform::ml::MLComputeUnits requested = platform::ml::MLComputeUnits::all);

}  // namespace corvane::StyleTTS2Models
