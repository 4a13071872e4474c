/*
 * Gives the repository's file names as shared constants, so that the bundle plan and the name
 * queries spell them alike. Each model has a pair: the bare stem, and the same stem with
 * ".mlmodelc" for the compiled model on disk. The requiredModels functions return names relative
 * to a pack's folder, the shorter overloads filling in fp16 and then gpu.
 */
#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsPrecision.hpp"

// The files of the PocketTTS synthesis engine's repository.
namespace corvane::ModelNames::PocketTTS {

inline const std::string condStep = "cond_step", condStepFile = "cond_step.mlmodelc";
inline const std::string condPrefill = "cond_prefill", condPrefillFile = "cond_prefill.mlmodelc";
inline const std::string flowlmStep = "flowlm_step", flowlmStepFile = "flowlm_step.mlmodelc";
inline const std::string flowlmStepV2 = "flowlm_stepv2", flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline const std::string flowDecoder = "flow_decoder", flowDecoderFile = "flow_decoder.mlmodelc";
// The plan uses the fused decoder for gpu and ane; aneState has no separate decoder entry.
inline const std::string flowDecoderFused = "flow_decoder_fused", flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline const std::string flowlmStepAne = "flowlm_step_ane", flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline const std::string condPrefillAne = "cond_prefill_ane", condPrefillAneFile = "cond_prefill_ane.mlmodelc";
// For aneState the plan lists this one file twice, for prefill and for generation.
inline const std::string pocketState = "pocket_state", pocketStateFile = "pocket_state.mlmodelc";
inline const std::string mimiDecoder = "mimi_decoder", mimiDecoderFile = "mimi_decoder.mlmodelc";
// The plan looks for it at the repository root, outside the pack folders.
inline const std::string mimiEncoder = "mimi_encoderv2", mimiEncoderFile = "mimi_encoderv2.mlmodelc";
// The plan names this folder as one entry, not the files inside it.
inline const std::string constantsBinDir = "constants_bin";
// Inside "constants_bin".
inline const std::string bosEmbFile = "bos_emb.bin", textEmbedTableFile = "text_embed_table.bin";
inline const std::string tokenizerFile = "tokenizer.model", bosBeforeVoiceFile = "bos_before_voice.bin";
inline const std::string mimiInitStateDir = "mimi_init_state";
inline const std::string speakerProjWeightFile = "speaker_proj_weight.bin";
inline const std::string encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
inline const std::string writeState = "write_state", prefill = "prefill", generate = "generate";
}
std::string flowlmStepFileFor(PocketTtsPrecision precision);
NameSet requiredModels();
NameSet requiredModels(PocketTtsPrecision precision);
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);

}  // namespace corvane::ModelNames::PocketTTS
