/*
 * Describes the recognizer's bundle as one plan per precision and leaves checking, downloading and
 * loading to ModelFolderBundle. Files, compute units and tensor shapes are stated in bundlePlan,
 * so a change to what the encoder takes has to be made both there and in the code that feeds it.
 * The precision must be the same when a folder is downloaded and when it is loaded, since it
 * decides which encoder file is meant; downloadAndLoad ensures this by using one value for both.
 */
#include "Corvane/ASR/SenseVoice/SenseVoiceModels.hpp"

#include "Corvane/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Corvane/ASR/SenseVoice/SenseVoiceModelNames.hpp"
#include "Corvane/ASR/Shared/ModelFolderBundle.hpp"
#include "Corvane/ASR/Shared/WaveformFeatures.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& senseVoiceModelsLogger() {
  static const AppLogger instance("SenseVoiceModels");
  return instance;
}

const std::string senseVoiceFamily = "SenseVoice";

}  // namespace

// These texts double as the plan's variant, and ModelNames::SenseVoice::requiredModels compares
// against "int8" and "fp32", so a changed spelling there or here would select the default encoder.
std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return "int8";
    case SenseVoiceEncoderPrecision::fp32:
      return "fp32";
    case SenseVoiceEncoderPrecision::fp16:
      // There is no default label, so compilers can warn about an enumerator left out; fp16 leaves
      // the switch and shares the final return.
      break;
  }
  return "fp16";
}

// Inverts rawValue by trying the listed precisions, which keeps the spellings in one place. The
// match is exact, so "FP16" gives nullopt, and a new enumerator must be added to this list to be
// found.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) {
  for (const auto precision :
       {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
    if (rawValue(precision) == text) return precision;
  return std::nullopt;
}

ModelBundlePlan SenseVoiceModels::bundlePlan(SenseVoiceEncoderPrecision precision) {
  namespace names = ModelNames::SenseVoice;
  using namespace SenseVoiceConfig;
  const auto int32 = MLMultiArrayDataType::int32;
  // This choice has to agree with the one requiredModels makes from the variant text, or the plan
  // would name a different encoder from the required set. All operands are named strings that
  // outlive the call, so the reference needs no copy.
  const std::string& encoderFile = precision == SenseVoiceEncoderPrecision::int8   ? names::encoderInt8File
                                   : precision == SenseVoiceEncoderPrecision::fp32 ? names::encoderFp32File
                                                                                   : names::encoderFile;
  ModelBundlePlan plan{Repo::senseVoiceSmall};
  plan.variant = std::string(rawValue(precision));
  plan.logCategory = "SenseVoiceModels";
  // The role texts are lookup keys: load asks for "Encoder" by that exact name. In the shapes,
  // numbers are fixed sizes, while names such as "bucket" stand for lengths that vary.
  plan.files = {
      WaveformFeatures::preprocessorFile(names::preprocessorFile, featureDim),
      {.role = "Encoder",
       .path = encoderFile,
       .computeUnits =
           precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine,
       .contract =
           ModelContract{
               .inputs = {{.name = "speech",
                           .shapes = {{1, "bucket", featureDim}},
                           .meaning = "the features, zero-padded to 128, 256, 512, 1024 or 1800 frames"},
                          {.name = "speech_lengths", .dataType = int32, .shapes = {{1}}, .meaning = "valid frames"},
                          {.name = "language", .dataType = int32, .shapes = {{1}}, .meaning = "language id"},
                          {.name = "textnorm", .dataType = int32, .shapes = {{1}}, .meaning = "text-normalisation id"}},
               .outputs = {{.name = "ctc_logits",
                            .shapes = {{1, "positions", "vocabulary"}},
                            .meaning = "CTC scores: four query positions, then one per frame"}}}},
      {.role = "Vocabulary", .path = names::vocabularyFile, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

bool SenseVoiceModels::modelsExist(const fs::path& at, SenseVoiceEncoderPrecision precision) {
  return ModelFolderBundle::modelsExist(bundlePlan(precision), at);
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const ProgressHandler& progressHandler) {
  return ModelFolderBundle::download(bundlePlan(precision), senseVoiceFamily, force, progressHandler,
                                     senseVoiceModelsLogger());
}

// The plan is built once and serves both model lookups, so they share one precision. The result is
// filled locally, and an exception from any step leaves the caller without a half-loaded bundle.
SenseVoiceModels SenseVoiceModels::load(const fs::path& from, SenseVoiceEncoderPrecision precision) {
  const ModelBundlePlan plan = bundlePlan(precision);
  SenseVoiceModels models;
  models.preprocessor = ModelFolderBundle::loadModel(plan, "Preprocessor", from, senseVoiceFamily);
  models.encoder = ModelFolderBundle::loadModel(plan, "Encoder", from, senseVoiceFamily);
  // The vocabulary is read from the folder alone, without the plan, so precision plays no part in
  // it.
  models.vocabulary = ModelFolderBundle::loadVocabulary(from);
  senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler) {
  // The callback captures the precision by value, so the folder is loaded with the same encoder
  // choice that the plan was built from. Using load's default argument here would ask for the fp16
  // encoder even after an int8 download.
  return ModelFolderBundle::downloadAndLoad<SenseVoiceModels>(
      bundlePlan(precision), progressHandler, [precision](const fs::path& folder) { return load(folder, precision); });
}

}  // namespace corvane
