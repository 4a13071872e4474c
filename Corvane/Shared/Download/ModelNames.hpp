/*
 * Declares the catalogue of on-disk names for the speech model families, one namespace per family
 * so that common names such as encoderFile can repeat without clashing. String constants hold the
 * fixed names, and functions build the names that depend on a precision, variant, step or bucket.
 * The set functions combine both into a NameSet, a sorted set without duplicates, which a caller
 * can compare with a folder's contents. The constants are inline, so the whole program shares one
 * object for each. Functions returning const NameSet& hand out shared sets, while those returning
 * NameSet give the caller its own copy.
 */
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Corvane/ASR/Canary/CanaryPrecision.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Shared/Download/ModelVariants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsPrecision.hpp"

namespace corvane {

using NameSet = std::set<std::string>;

// Selects between encoderFile and encoderInt4File in the ASR namespace. The int8 encoder is the
// one without a precision tag in its name.
enum class ParakeetEncoderPrecision { int8, int4 };
std::string rawValue(ParakeetEncoderPrecision precision);
// Gives nullopt for unknown text, so the caller chooses the fallback.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(const std::string& rawValue);
std::string encoderFileName(ParakeetEncoderPrecision precision);

// The file names each model family loads from its repository's cache folder, and
// the set that must be present before the family can load. Every name is a path
// relative to that folder; ".mlmodelc" and ".mlpackage" names are directories.
namespace ModelNames {

namespace ASR {
// Most pairs in this header follow one pattern: the bare stem, then the stem with its extension.
// Both are written as literals, so renaming a model means editing the two together.
inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
inline const std::string decoder = "Decoder", decoderFile = "Decoder.mlmodelc";
inline const std::string joint = "JointDecision", jointFile = "JointDecision.mlmodelc";
inline const std::string ctcHead = "CtcHead", ctcHeadFile = "CtcHead.mlmodelc";
// requiredModelsV3 uses this in place of jointFile, so the two joint files can sit side by side in
// one folder.
inline const std::string jointV3File = "JointDecisionv3.mlmodelc";
inline const std::string encoderInt4File = "EncoderInt4.mlmodelc";
// Not part of the three ASR sets, so a complete set does not show that the vocabulary is present.
inline const std::string vocabularyFile = "parakeet_vocab.json";
const NameSet& requiredModels();
// The requiredModels list without encoderFile: a folder that has the preprocessor, decoder and
// joint but no Encoder.mlmodelc satisfies it.
const NameSet& requiredModelsFused();
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
}  // namespace ASR

namespace TDTJa {
inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
// The stem itself carries the v2 here, unlike the preprocessor and encoder, whose names equal
// those in ASR. Files of the two families would therefore collide if they shared a folder.
inline const std::string decoder = "Decoderv2", decoderFile = "Decoderv2.mlmodelc";
inline const std::string joint = "Jointerv2", jointFile = "Jointerv2.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
inline const std::string melSpectrogram = "MelSpectrogram", melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline const std::string audioEncoder = "AudioEncoder", audioEncoderPath = "AudioEncoder.mlmodelc";
// Left out of requiredModels, which covers the two model directories, so the vocabulary needs its
// own check.
inline const std::string vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace Canary {
inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string projection = "Projection", projectionFile = "Projection.mlmodelc";
// Stems without an extension; requiredModels builds the matching file names from its own literals,
// so a change here does not reach that set.
inline const std::string encoder = "Encoder", encoderInt4 = "EncoderInt4", encoderInt8 = "EncoderInt8";
inline const std::string decoder = "Decoder", decoderInt4 = "DecoderInt4", decoderInt8 = "DecoderInt8";
inline const std::string vocabularyFile = "vocab.json";
// Unlike most of the speech recognition sets above, this one includes the vocabulary file.
NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline const std::string encoder = "cohere_encoder", encoderCompiledFile = "cohere_encoder.mlmodelc";
inline const std::string decoderCacheExternal = "cohere_decoder_cache_external",
                         decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline const std::string decoderCacheExternalV2 = "cohere_decoder_cache_external_v2",
                         decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline const std::string vocab = "vocab.json";
const NameSet& requiredModels();
// Differs from requiredModels in the decoder alone, taking the file without the v2 ending. The
// encoder and vocabulary are shared, so a folder can satisfy both sets by holding the two
// decoders.
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParaformerZh {
inline const std::string preprocessor = "ParaformerPreprocessor", preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline const std::string encoder = "ParaformerEncoder", encoderFile = "ParaformerEncoder.mlmodelc";
inline const std::string encoderInt8 = "ParaformerEncoder_int8", encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline const std::string cifAlphas = "ParaformerCifAlphas", cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline const std::string decoder = "ParaformerDecoder", decoderFile = "ParaformerDecoder.mlmodelc";
inline const std::string decoderInt8 = "ParaformerDecoder_int8", decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
// Lists the encoder and decoder in both plain and int8 form, so a folder with a single precision
// does not satisfy it. The vocabulary is not listed.
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
inline const std::string preprocessor = "SenseVoicePreprocessor", preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline const std::string encoder = "SenseVoiceSmall", encoderFile = "SenseVoiceSmall.mlmodelc";
inline const std::string encoderInt8 = "SenseVoiceSmall_int8", encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline const std::string encoderFp32 = "SenseVoiceSmall_fp32", encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
// Has no default argument on purpose of overload resolution: giving it one would make a call with
// no arguments ambiguous with the overload above.
NameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParakeetUnified {
// Spelled out for the 70_13_13 context; streamingEncoderFile yields the same text for that suffix,
// so the naming scheme lives in two places.
inline const std::string streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline const std::string streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline const std::string offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline const std::string offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline const std::string decoderFile = "parakeet_unified_decoder.mlmodelc";
inline const std::string jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline const std::string vocab = "vocab.json", metadata = "metadata.json";
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// The variant is matched by its beginning and end, not as a whole: it must start with "offline" to
// add an encoder, and ending in "fp16" selects the fp16 one.
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace ParakeetEOU {
inline const std::string encoder = "streaming_encoder", encoderFile = "streaming_encoder.mlmodelc";
inline const std::string decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline const std::string joint = "joint_decision", jointFile = "joint_decision.mlmodelc";
inline const std::string vocab = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline const std::string preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc";
inline const std::string encoder = "encoder", encoderFile = "encoder.mlmodelc";
// The slash makes this a path inside an encoder folder, so code that lists just the top level will
// not find it. requiredModels asks for this file and not for encoderFile.
inline const std::string encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline const std::string decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline const std::string joint = "joint", jointFile = "joint.mlmodelc";
inline const std::string decoderJointFile = "decoder_joint.mlmodelc";
inline const std::string tokenizer = "tokenizer.json", metadata = "metadata.json";
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// Each model here has two on-disk forms, .mlmodelc and .mlpackage. In Core ML the first is
// compiled and ready to load, while a package has to be compiled before loading.
inline const std::string preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc",
                         preprocessorPackage = "preprocessor.mlpackage";
inline const std::string encoder = "encoder", encoderFile = "encoder.mlmodelc", encoderPackage = "encoder.mlpackage";
inline const std::string decoder = "decoder", decoderFile = "decoder.mlmodelc", decoderPackage = "decoder.mlpackage";
inline const std::string joint = "joint", jointFile = "joint.mlmodelc", jointPackage = "joint.mlpackage";
inline const std::string tokenizer = "tokenizer.json", metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace VAD {
inline const std::string sileroVad = "silero-vad-unified-256ms-v6.2.1";
// The version is part of the name, so moving to another model release means changing this line and
// the stem above together.
inline const std::string sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline const std::string preprocessor = "FsmnVadPreprocessor", preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline const std::string scorer = "FsmnVad", scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

namespace Diarizer {
inline const std::string segmentation = "pyannote_segmentation", segmentationFile = "pyannote_segmentation.mlmodelc";
inline const std::string embedding = "wespeaker_v2", embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
// The File and Path constants in this namespace hold equal text, so either finds the same
// directory, but an edit to one must be repeated in the other.
inline const std::string segmentation = "Segmentation", segmentationFile = "Segmentation.mlmodelc",
                         segmentationPath = "Segmentation.mlmodelc";
inline const std::string fbank = "FBank", fbankFile = "FBank.mlmodelc", fbankPath = "FBank.mlmodelc";
inline const std::string embedding = "Embedding", embeddingFile = "Embedding.mlmodelc",
                         embeddingPath = "Embedding.mlmodelc";
inline const std::string pldaRho = "PldaRho", pldaRhoFile = "PldaRho.mlmodelc", pldaRhoPath = "PldaRho.mlmodelc";
inline const std::string pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace CampPlus {
inline const std::string preprocessor = "CamPlusPreprocessor", preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline const std::string model = "CamPlusPlus", modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

namespace Sortformer {
// Must equal subdirectory(ModelPrecision::fp16), which returns its own literal.
inline const std::string modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// Equals fileName(defaultVariant), written out by hand. Changing defaultVariant without this line
// would leave two different defaults.
inline const std::string defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline const std::string offlineModelName = "SortformerOffline_v2.1";
const std::vector<Variant>& allVariants();
std::optional<ModelPrecision> modelPrecision(const std::string& rawValue);
std::string rawValue(ModelPrecision precision);
std::string subdirectory(ModelPrecision precision);
std::string name(Variant variant);
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// Takes the precision from the config, whereas the overload above assumes fp16 when none is
// passed. For a palettized config, passing just its variant would therefore name a different
// directory. Gives nullopt when the config has no variant.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
SortformerConfig defaultConfiguration(Variant variant);
// Variants that differ just in v2 against v2.1 share one shape, so a config made for fastV2 also
// fits fastV2_1. True does not mean that the config names this variant.
bool isCompatible(Variant variant, const SortformerConfig& config);
// Covers the fp16 file of every variant in allVariants; palettized and offline bundles are not in
// it.
NameSet requiredModels();
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
// The numbers matter: description prints the value followed by "00ms", so 3 becomes "300ms", and
// stepSize casts integers straight to this type. A value above 5 also needs the range check in
// stepSize widened.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
const std::vector<Variant>& allVariants();
const std::vector<StepSize>& allStepSizes();
// Takes the step in units of 100 ms, from 1 to 5. Passing milliseconds, such as 100, gives
// nullopt.
std::optional<StepSize> stepSize(int rawValue);
std::string description(Variant variant);
std::string description(StepSize step);
std::string name(Variant variant);
std::string name(Variant variant, StepSize step);
std::string fileName(Variant variant, StepSize step);
std::vector<std::string> bundle(Variant variant, StepSize step);
std::vector<std::string> defaultBundle();
// One file for each pairing of variant and step, 4 * 5 = 20 names, so it is far larger than what
// defaultBundle needs.
NameSet requiredModels();
}  // namespace LSEEND

namespace VaroreDez {
inline const std::string albert = "KokoroAlbert.mlmodelc", postAlbert = "KokoroPostAlbert.mlmodelc",
                         alignment = "KokoroAlignment.mlmodelc", prosody = "KokoroProsody.mlmodelc",
                         noise = "KokoroNoise_v2.mlmodelc", vocoder = "KokoroVocoder.mlmodelc",
                         tail = "KokoroTail.mlmodelc";
inline const std::string vocab = "vocab.json";
// The first voice sits at the top level and the other two under voices/, so code must not build a
// voice path by adding that folder itself.
inline const std::string defaultVoiceFile = "af_heart.bin", defaultVoiceFileZh = "voices/zf_001.bin",
                         defaultVoiceFileJa = "voices/jf_alpha.bin";
inline const std::string g2pwModelZh = "g2pw/g2pw.mlmodelc";
// The seven model directories common to the three language sets below, which add the vocabulary, a
// default voice and, for Zh, the g2pw model.
const NameSet& requiredCoreMLModels();
const NameSet& requiredModels();
const NameSet& requiredModelsZh();
const NameSet& requiredModelsJa();
}  // namespace VaroreDez

namespace G2P {
inline const std::string encoder = "G2PEncoder", encoderFile = "G2PEncoder.mlmodelc";
inline const std::string decoder = "G2PDecoder", decoderFile = "G2PDecoder.mlmodelc";
inline const std::string vocabulary = "g2p_vocab", vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline const std::string encoder = "MultilingualG2PEncoder", encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline const std::string decoder = "MultilingualG2PDecoder", decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace StyleTTS2 {
inline const std::string textEncoder = "text_encoder_fp16", textEncoderFile = "text_encoder_fp16.mlmodelc";
inline const std::string bert = "bert_fp16", bertFile = "bert_fp16.mlmodelc";
// These names, and the sampler names with the same endings, must match what bucketModels builds
// from the number: 128 gives bert_fp16_t128.mlmodelc.
inline const std::string bertT64File = "bert_fp16_t64.mlmodelc", bertT128File = "bert_fp16_t128.mlmodelc",
                         bertT256File = "bert_fp16_t256.mlmodelc";
inline const std::string refEncoder = "ref_encoder_fp16", refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline const std::string fusedDiffusionSampler = "fused_diffusion_sampler_fp16",
                         fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline const std::string fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc",
                         fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc",
                         fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline const std::string durationPredictor = "duration_predictor_fp16",
                         durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline const std::string fusedF0nHarSource = "fused_f0n_har_source",
                         fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline const std::string decoderPre = "decoder_pre_fp16", decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline const std::string decoderUpsample = "decoder_upsample_fp16",
                         decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const NameSet& requiredModels();
// requiredModels plus the bert and sampler files for buckets 64, 128 and 256, so 8 + 6 = 14 names.
const NameSet& allModels();
NameSet bucketModels(int tokenBucket);
}  // namespace StyleTTS2

namespace Oskel {
inline const std::string encoderFile = "encoder.mlmodelc";
// Formats any number it is given; requiredModels lists eight sizes, from 256 to 2048, and a size
// outside those yields a name that the set does not contain.
std::string synthesizerFile(int frames);
const NameSet& requiredModels();
}  // namespace Oskel

namespace PocketTTS {
inline const std::string condStep = "cond_step", condStepFile = "cond_step.mlmodelc";
inline const std::string condPrefill = "cond_prefill", condPrefillFile = "cond_prefill.mlmodelc";
inline const std::string flowlmStep = "flowlm_step", flowlmStepFile = "flowlm_step.mlmodelc";
inline const std::string flowlmStepV2 = "flowlm_stepv2", flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline const std::string flowDecoder = "flow_decoder", flowDecoderFile = "flow_decoder.mlmodelc";
inline const std::string flowDecoderFused = "flow_decoder_fused", flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline const std::string flowlmStepAne = "flowlm_step_ane", flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline const std::string condPrefillAne = "cond_prefill_ane", condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline const std::string pocketState = "pocket_state", pocketStateFile = "pocket_state.mlmodelc";
inline const std::string mimiDecoder = "mimi_decoder", mimiDecoderFile = "mimi_decoder.mlmodelc";
inline const std::string mimiEncoder = "mimi_encoderv2", mimiEncoderFile = "mimi_encoderv2.mlmodelc";
// A directory, although it has no extension to show it, so a presence check for a regular file
// would fail on it.
inline const std::string constantsBinDir = "constants_bin";
inline const std::string speakerProjWeightFile = "speaker_proj_weight.bin";
inline const std::string encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
inline const std::string writeState = "write_state", prefill = "prefill", generate = "generate";
}
std::string flowlmStepFileFor(PocketTtsPrecision precision);
// The same names as the gpu set at fp16. The one-argument overload also assumes gpu, so callers on
// another placement must use the two-argument form.
NameSet requiredModels();
NameSet requiredModels(PocketTtsPrecision precision);
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

namespace NeuTts {
inline const std::string prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline const std::string decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline const std::string codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline const std::string tokenizerFile = "tokenizer.json";
const NameSet& requiredModels();
}  // namespace NeuTts

namespace Supertonic3 {
inline const std::string textEncoder = "TextEncoder", textEncoderFile = "TextEncoder.mlmodelc";
inline const std::string durationPredictor = "DurationPredictor", durationPredictorFile = "DurationPredictor.mlmodelc";
// Has no File partner, because vectorEstimatorFile works out both the name and the folder.
inline const std::string vectorEstimator = "VectorEstimator";
inline const std::string vocoder = "Vocoder", vocoderFile = "Vocoder.mlmodelc";
inline const std::string configFile = "tts.json", unicodeIndexerFile = "unicode_indexer.json";
inline const std::string variantsSubdir = "VectorEstimatorVariants";
const std::vector<int>& aneBuckets();
const NameSet& requiredModels();
const NameSet& sharedModelFiles();
// The two JSON files. requiredModels leaves them out, while both requiredFiles overloads add them.
const NameSet& companionFiles();
// The bucket comes before the precision whatever the argument order suggests: "int8" with 256
// gives VectorEstimator_L256_int8. With neither argument the stem is returned unchanged.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
NameSet requiredFiles();
NameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace LuxTts {
// These serve both as the accepted override values and as folder names, so renaming one changes
// the paths as well.
inline const std::string gpuVariant = "gpu", aneVariant = "ane";
inline const std::string tokensFile = "tokens.txt", configFile = "config.json";
inline const std::string vocoder282File = "vocoder/Vocoder282.mlmodelc", vocoder555File = "vocoder/Vocoder555.mlmodelc";
std::string textEncoderFile(const std::string& variant);
std::string fmDecoderFile(const std::string& variant);
// Reads CORVANE_LUXTTS_VARIANT at each call.
std::optional<std::string> variantOverride();
// Falls back to gpu when there is no valid override. The result can change between calls if the
// environment does, so fetch it once when several paths must agree.
std::string defaultVariant();
// Lists both vocoders whatever the variant. They sit in a shared vocoder folder, so changing
// variant swaps just the text encoder and decoder paths.
NameSet requiredFiles(const std::optional<std::string>& variant = std::nullopt);
}  // namespace LuxTts

}  // namespace ModelNames
}  // namespace corvane
