#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the StyleTTS2 synthesis engine's repository.
namespace corvane::ModelNames::StyleTTS2 {

inline const std::string textEncoder = "text_encoder_fp16", textEncoderFile = "text_encoder_fp16.mlmodelc";
inline const std::string bert = "bert_fp16", bertFile = "bert_fp16.mlmodelc";
inline const std::string refEncoder = "ref_encoder_fp16", refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline const std::string fusedDiffusionSampler = "fused_diffusion_sampler_fp16",
                         fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline const std::string durationPredictor = "duration_predictor_fp16",
                         durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline const std::string fusedF0nHarSource = "fused_f0n_har_source",
                         fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline const std::string decoderPre = "decoder_pre_fp16", decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline const std::string decoderUpsample = "decoder_upsample_fp16",
                         decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// The eight default stage models (StyleTTS2Models::bundlePlan).
const NameSet& requiredModels();
// The default models and every bucket's.
const NameSet& allModels();
// The BERT and sampler models of a token bucket (64, 128 or 256:
// "bert_fp16_t<bucket>.mlmodelc", "fused_diffusion_sampler_fp16_t<bucket>.mlmodelc");
// empty for any other bucket.
NameSet bucketModels(int tokenBucket);

}  // namespace corvane::ModelNames::StyleTTS2
