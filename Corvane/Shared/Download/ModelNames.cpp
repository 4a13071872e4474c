/*
 * Turns precisions, variants and bucket sizes into file names relative to a model family's folder,
 * and gathers the names a family needs into sets. A request flows one way: an enum value or text
 * picks a name part, the part is joined into a path, and the path goes into a NameSet. Sets that
 * depend on an argument are built for each call and returned by value, while many fixed ones sit
 * in a function-local static and are returned by reference. No function here opens a file, and the
 * one piece of outside state read is an environment variable used by LuxTts.
 */
#include "Corvane/Shared/Download/ModelNames.hpp"

#include <cstdlib>

#include "Corvane/Shared/Download/DownloadSupport.hpp"

namespace corvane {

// Any value other than int8 prints as int4, so a third enumerator would need changes here, in the
// parser below and in encoderFileName.
std::string rawValue(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? "int8" : "int4";
}

// Reverses rawValue with an exact, case-sensitive match: "int4" parses, "INT4" gives nullopt.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(const std::string& rawValue) {
  if (rawValue == "int8") return ParakeetEncoderPrecision::int8;
  if (rawValue == "int4") return ParakeetEncoderPrecision::int4;
  return std::nullopt;
}

std::string encoderFileName(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? ModelNames::ASR::encoderFile : ModelNames::ASR::encoderInt4File;
}

namespace ModelNames {

namespace ASR {
// C++ makes the first-call construction of this static thread-safe, and it lasts until program
// exit, so callers may hold on to the reference. The other functions here that return const
// NameSet& follow the same pattern.
const NameSet& requiredModels() {
  static const NameSet set{preprocessorFile, encoderFile, decoderFile, jointFile};
  return set;
}
const NameSet& requiredModelsFused() {
  static const NameSet set{preprocessorFile, decoderFile, jointFile};
  return set;
}
// The encoder entry follows precision: int4 gives EncoderInt4.mlmodelc, int8 gives
// Encoder.mlmodelc. The joint is jointV3File, so a folder that satisfies requiredModels may still
// lack a file from this set.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
  return {preprocessorFile, encoderFileName(precision), decoderFile, jointV3File};
}
}  // namespace ASR

// Since the definition is qualified with TDTJa::, names in the body resolve in that namespace
// first, so decoderFile is Decoderv2.mlmodelc and not the ASR one.
const NameSet& TDTJa::requiredModels() {
  static const NameSet set{preprocessorFile, encoderFile, decoderFile, jointFile};
  return set;
}

const NameSet& CTC::requiredModels() {
  static const NameSet set{melSpectrogramPath, audioEncoderPath};
  return set;
}

NameSet Canary::requiredModels(CanaryPrecision precision) {
  // Encoder and decoder share this suffix, so one set cannot mix precisions: int8 gives
  // EncoderInt8.mlmodelc and DecoderInt8.mlmodelc. The stems are spelled out below, so they must
  // be kept in step with the header constants by hand.
  const std::string suffix = precision == CanaryPrecision::int4   ? "Int4"
                             : precision == CanaryPrecision::int8 ? "Int8"
                                                                  : "";
  return {preprocessorFile, projectionFile, "Encoder" + suffix + ".mlmodelc", "Decoder" + suffix + ".mlmodelc",
          vocabularyFile};
}

namespace CohereTranscribe {
const NameSet& requiredModels() {
  static const NameSet set{encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab};
  return set;
}
const NameSet& requiredModelsLegacy() {
  static const NameSet set{encoderCompiledFile, decoderCacheExternalCompiledFile, vocab};
  return set;
}
}  // namespace CohereTranscribe

const NameSet& ParaformerZh::requiredModels() {
  static const NameSet set{preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File};
  return set;
}

namespace SenseVoice {
const NameSet& requiredModels() {
  static const NameSet set{preprocessorFile, encoderFile};
  return set;
}
NameSet requiredModels(const std::optional<std::string>& precision) {
  // Comparing an empty optional with a string yields false and does not throw, so nullopt falls
  // through to encoderFile, as does unknown text such as "fp16".
  const std::string encoderName = precision == "int8"   ? encoderInt8File
                                  : precision == "fp32" ? encoderFp32File
                                                        : encoderFile;
  return {preprocessorFile, encoderName};
}
}  // namespace SenseVoice

namespace ParakeetUnified {
// The suffix is pasted in unchecked. "70_13_13" with int8 gives the same text as
// streamingEncoderInt8File; a precision other than int8 adds no tag of its own.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) {
  return "parakeet_unified_encoder_streaming_" + contextSuffix +
         (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}
// A null variant, or one that does not start with "offline", gets the four shared files and no
// encoder name; streamingEncoderFile builds that name separately. "offline-fp16" adds
// offlineEncoderFp16File, and plain "offline" adds the int8 encoder.
NameSet requiredModels(const std::optional<std::string>& variant) {
  NameSet set{decoderFile, jointDecisionFile, vocab, metadata};
  // The null test has to come first, because using the arrow on an empty optional is undefined
  // behaviour.
  if (!variant || !variant->starts_with("offline")) return set;
  set.insert(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
  return set;
}
}  // namespace ParakeetUnified

const NameSet& ParakeetEOU::requiredModels() {
  static const NameSet set{encoderFile, decoderFile, jointFile, vocab};
  return set;
}

const NameSet& NemotronStreaming::requiredModels() {
  static const NameSet set{preprocessorFile, encoderInt8File, decoderFile, jointFile,
                           decoderJointFile, tokenizer,       metadata};
  return set;
}

const NameSet& VAD::requiredModels() {
  static const NameSet set{sileroVadFile};
  return set;
}

const NameSet& FsmnVad::requiredModels() {
  static const NameSet set{preprocessorFile, scorerFile};
  return set;
}

const NameSet& Diarizer::requiredModels() {
  static const NameSet set{segmentationFile, embeddingFile};
  return set;
}

const NameSet& OfflineDiarizer::requiredModels() {
  static const NameSet set{segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters};
  return set;
}

const NameSet& CampPlus::requiredModels() {
  static const NameSet set{preprocessorFile, modelFile};
  return set;
}

namespace Sortformer {
// requiredModels below loops over this list, so a variant left out here is also missing from the
// required set.
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> variants{Variant::fastV2,       Variant::fastV2_1,      Variant::balancedV2,
                                             Variant::balancedV2_1, Variant::highContextV2, Variant::highContextV2_1,
                                             Variant::efficientV2_1};
  return variants;
}
std::optional<ModelPrecision> modelPrecision(const std::string& rawValue) {
  if (rawValue == "fp16") return ModelPrecision::fp16;
  if (rawValue == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}
std::string rawValue(ModelPrecision precision) { return precision == ModelPrecision::fp16 ? "fp16" : "palettized"; }
std::string subdirectory(ModelPrecision precision) {
  return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}
// With no default label, compilers can warn when a new enumerator has no case. A value outside the
// listed cases reaches the final return and gives an empty name.
std::string name(Variant variant) {
  switch (variant) {
    case Variant::fastV2:
      return "Sortformer_v2";
    case Variant::fastV2_1:
      return "Sortformer_v2.1";
    case Variant::balancedV2:
      return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1:
      return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2:
      return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1:
      return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1:
      return "SortformerEfficient_v2.1";
  }
  return {};
}
std::string fileName(Variant variant, ModelPrecision precision) {
  return subdirectory(precision) + "/" + name(variant) + ".mlmodelc";
}
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
std::optional<std::string> bundle(const SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
  return subdirectory(precision) + "/" + offlineModelName + ".mlmodelc";
}

namespace {
// The numbers that differ between variants. inputWindow is derived: (chunkLen + a left context of
// 1 + chunkRightContext) * a subsampling factor of 8. For fastV2 that is (6 + 1 + 7) * 8 = 112,
// and for highContextV2 (340 + 1 + 40) * 8 = 3048. Change the parts and the product together, or
// isCompatible rejects the default configuration.
struct VariantShape {
  std::int64_t chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod, inputWindow;
};
VariantShape shape(Variant variant) {
  switch (variant) {
    case Variant::fastV2:
    case Variant::fastV2_1:
      return {6, 7, 40, 31, 112};
    case Variant::balancedV2:
    case Variant::balancedV2_1:
      return {6, 7, 188, 144, 112};
    case Variant::highContextV2:
    case Variant::highContextV2_1:
      return {340, 40, 40, 340, 3048};
    case Variant::efficientV2_1:
      return {25, 7, 40, 31, 264};
  }
  return {};
}
}  // namespace

SortformerConfig defaultConfiguration(Variant variant) {
  const VariantShape s = shape(variant);
  SortformerConfig config;
  config.modelVariant = variant;
  config.precision = ModelPrecision::fp16;
  config.numSpeakers = 4;
  config.preEncoderDims = 512;
  config.subsamplingFactor = 8;
  config.chunkLen = s.chunkLen;
  config.chunkLeftContext = 1;
  config.chunkRightContext = s.chunkRightContext;
  config.fifoLen = s.fifoLen;
  // isCompatible compares against this same 188, so the two literals must change together.
  config.spkcacheLen = 188;
  config.spkcacheUpdatePeriod = s.spkcacheUpdatePeriod;
  config.spkcacheSilFramesPerSpk = 3;
  config.debugMode = false;
  config.sampleRate = 16000;
  config.melWindow = 400;
  config.melStride = 160;
  config.melFeatures = 128;
  config.silenceThreshold = 0.2f;
  config.predScoreThreshold = 0.25f;
  config.scoresBoostLatest = 0.05f;
  config.strongBoostRate = 0.75f;
  config.weakBoostRate = 1.5f;
  config.minPosScoresRate = 0.5f;
  config.maxIndex = 99999;
  return config;
}

// Recomputes the window from the config and compares it with the variant's, along with the FIFO
// and speaker cache lengths. Only the sum of chunk and contexts counts: a chunk of 7 with a right
// context of 6 still gives 112. The window alone cannot tell fastV2 from balancedV2; fifoLen does,
// 40 against 188. Precision and spkcacheUpdatePeriod are not compared.
bool isCompatible(Variant variant, const SortformerConfig& config) {
  const VariantShape s = shape(variant);
  // Out-of-range values cannot describe a real model window: they never fit.
  std::int64_t context = 0, window = 0;
  // These builtins return true on overflow, and the || chain stops there, so a wrapped sum is
  // never multiplied or compared.
  if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &context) ||
      __builtin_add_overflow(context, config.chunkRightContext, &context) ||
      __builtin_mul_overflow(context, config.subsamplingFactor, &window))
    return false;
  return window == s.inputWindow && config.fifoLen == s.fifoLen && config.spkcacheLen == 188;
}

NameSet requiredModels() {
  NameSet set;
  for (Variant variant : allVariants()) set.insert(fileName(variant, ModelPrecision::fp16));
  return set;
}
}  // namespace Sortformer

namespace LSEEND {
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> variants{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
  return variants;
}
const std::vector<StepSize>& allStepSizes() {
  static const std::vector<StepSize> steps{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                           StepSize::step400ms, StepSize::step500ms};
  return steps;
}
std::optional<StepSize> stepSize(int rawValue) {
  if (rawValue < 1 || rawValue > 5) return std::nullopt;
  return static_cast<StepSize>(rawValue);
}
std::string description(Variant variant) {
  switch (variant) {
    case Variant::ami:
      return "ls_eend_ami";
    case Variant::callhome:
      return "ls_eend_ch";
    case Variant::dihard2:
      return "ls_eend_dih2";
    case Variant::dihard3:
      return "ls_eend_dih3";
  }
  return {};
}
std::string description(StepSize step) { return std::to_string(static_cast<int>(step)) + "00ms"; }
std::string name(Variant variant) { return description(variant); }
std::string name(Variant variant, StepSize step) { return description(variant) + "_" + description(step); }
// The step appears twice, as folder and as name ending: dihard3 at step100ms gives
// 100ms/ls_eend_dih3_100ms.mlmodelc.
std::string fileName(Variant variant, StepSize step) {
  return description(step) + "/" + name(variant, step) + ".mlmodelc";
}
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }
NameSet requiredModels() {
  NameSet set;
  for (Variant variant : allVariants())
    for (StepSize step : allStepSizes()) set.insert(fileName(variant, step));
  return set;
}
}  // namespace LSEEND

namespace VaroreDez {
const NameSet& requiredCoreMLModels() {
  static const NameSet set{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
  return set;
}
namespace {
// Copies the shared static set before adding to it, so the core list stays unchanged for the other
// languages.
NameSet withExtras(std::initializer_list<std::string> extras) {
  NameSet set = requiredCoreMLModels();
  set.insert(extras);
  return set;
}
}  // namespace
const NameSet& requiredModels() {
  static const NameSet set = withExtras({vocab, defaultVoiceFile});
  return set;
}
const NameSet& requiredModelsZh() {
  static const NameSet set = withExtras({vocab, defaultVoiceFileZh, g2pwModelZh});
  return set;
}
const NameSet& requiredModelsJa() {
  static const NameSet set = withExtras({vocab, defaultVoiceFileJa});
  return set;
}
}  // namespace VaroreDez

const NameSet& G2P::requiredModels() {
  static const NameSet set{encoderFile, decoderFile, vocabularyFile};
  return set;
}

const NameSet& MultilingualG2P::requiredModels() {
  static const NameSet set{encoderFile, decoderFile};
  return set;
}

namespace StyleTTS2 {
const NameSet& requiredModels() {
  static const NameSet set{
      textEncoderFile,       bertFile,       refEncoderFile,     fusedDiffusionSamplerFile, durationPredictorFile,
      fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile};
  return set;
}
const NameSet& allModels() {
  static const NameSet set = [] {
    NameSet all = requiredModels();
    all.insert({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File, fusedDiffusionSamplerT128File,
                fusedDiffusionSamplerT256File});
    return all;
  }();
  return set;
}
NameSet bucketModels(int tokenBucket) {
  // Other sizes give an empty set, not the nearest bucket, so callers must treat empty as "no such
  // bucket" and not as "nothing to fetch".
  if (tokenBucket != 64 && tokenBucket != 128 && tokenBucket != 256) return {};
  const std::string t = std::to_string(tokenBucket);
  return {"bert_fp16_t" + t + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + t + ".mlmodelc"};
}
}  // namespace StyleTTS2

namespace Oskel {
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
const NameSet& requiredModels() {
  static const NameSet set = [] {
    NameSet names{encoderFile};
    for (int frames : {256, 384, 512, 640, 768, 896, 1024, 2048}) names.insert(synthesizerFile(frames));
    return names;
  }();
  return set;
}
}  // namespace Oskel

namespace PocketTTS {
std::string flowlmStepFileFor(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}
NameSet requiredModels() {
  return {condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
}
NameSet requiredModels(PocketTtsPrecision precision) { return requiredModels(precision, PocketTtsModelPlacement::gpu); }
// Precision matters for the gpu placement alone, where it picks the flowlm step file. The ane set
// has its own prefill and step files, and in the aneState set pocketStateFile stands in place of
// the prefill, step and flow decoder entries.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return {condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    case PocketTtsModelPlacement::ane:
      return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    case PocketTtsModelPlacement::aneState:
      return {pocketStateFile, mimiDecoderFile, constantsBinDir};
  }
  return {};
}
}  // namespace PocketTTS

const NameSet& NeuTts::requiredModels() {
  static const NameSet set{prefillFile, decodeFile, codecFile};
  return set;
}

namespace Supertonic3 {
const std::vector<int>& aneBuckets() {
  static const std::vector<int> buckets{128, 256, 512};
  return buckets;
}
const NameSet& requiredModels() {
  static const NameSet set{textEncoderFile, durationPredictorFile, "VectorEstimator.mlmodelc", vocoderFile};
  return set;
}
const NameSet& sharedModelFiles() {
  static const NameSet set{textEncoderFile, durationPredictorFile, vocoderFile};
  return set;
}
const NameSet& companionFiles() {
  static const NameSet set{configFile, unicodeIndexerFile};
  return set;
}
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  std::string name = vectorEstimator;
  if (bucket) name += "_L" + std::to_string(*bucket);
  if (precisionSuffix) name += "_" + *precisionSuffix;
  return name;
}
// The plain name stays at the top level; a suffix or a bucket moves it into the variants folder.
// Bucket 256 with "int8" gives VectorEstimatorVariants/VectorEstimator_L256_int8.mlmodelc.
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  if (!precisionSuffix && !bucket) return file;
  return variantsSubdir + "/" + file;
}
NameSet requiredFiles() {
  NameSet set = requiredModels();
  // begin() and end() come from two separate calls, which works because companionFiles returns a
  // reference to one static set. Returning by value would pair iterators from different sets.
  set.insert(companionFiles().begin(), companionFiles().end());
  return set;
}
// The four-character prefix picks the layout and the rest is the precision suffix. "dyn-int8" adds
// one estimator file, "ane-int8" adds three, for buckets 128, 256 and 512. Null or any other text
// falls back to the plain estimator, the same set as requiredFiles().
NameSet requiredFiles(const std::optional<std::string>& veVariant) {
  NameSet set = sharedModelFiles();
  set.insert(companionFiles().begin(), companionFiles().end());
  if (veVariant && veVariant->starts_with("dyn-")) {
    set.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
  } else if (veVariant && veVariant->starts_with("ane-")) {
    for (int bucket : aneBuckets()) set.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
  } else {
    set.insert(vectorEstimatorFile());
  }
  return set;
}
}  // namespace Supertonic3

namespace LuxTts {
std::string textEncoderFile(const std::string& variant) { return variant + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(const std::string& variant) { return variant + "/FmDecoder.mlmodelc"; }
// An unset variable and an unrecognised value both give nullopt, so a misspelled override silently
// leaves defaultVariant at gpu.
std::optional<std::string> variantOverride() {
  const char* value = std::getenv("CORVANE_LUXTTS_VARIANT");
  if (!value) return std::nullopt;
  const std::string text = download::lowercased(download::trimmed(value));
  if (text == gpuVariant) return gpuVariant;
  if (text == aneVariant) return aneVariant;
  return std::nullopt;
}
std::string defaultVariant() { return variantOverride().value_or(gpuVariant); }
NameSet requiredFiles(const std::optional<std::string>& variant) {
  // value_or evaluates its argument first, so the environment is read even when a variant is
  // passed. The passed text is not checked and becomes the folder name: "ane" gives
  // ane/TextEncoder.mlmodelc.
  const std::string v = variant.value_or(defaultVariant());
  return {textEncoderFile(v), fmDecoderFile(v), vocoder282File, vocoder555File, tokensFile, configFile};
}
}  // namespace LuxTts

}  // namespace ModelNames
}  // namespace corvane
