/*
 * Declares which files each precision needs, fetches them and loads them into a CanaryModels
 * value. The bundle plan drives the rest: it gives each model's file name, compute units and
 * contract, and the list of required files that decides whether a download is needed. The download
 * step returns the directory that the load step reads, and load itself fetches nothing. Each model
 * is checked against its contract as soon as it is loaded, before CanaryManager can use it.
 */
#include "Corvane/ASR/Canary/CanaryModels.hpp"

#include <system_error>

#include "Corvane/ASR/Canary/CanaryConfig.hpp"
#include "Corvane/ASR/Canary/CanaryModelNames.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArrayDataType;
namespace Names = ModelNames::Canary;

namespace {

// The logger is created on first use, so it does not depend on the order in which static objects
// are initialised.
const AppLogger& canaryModelsLogger() {
  static const AppLogger logger("CanaryModels");
  return logger;
}

constexpr auto canaryFloat = MLMultiArrayDataType::float32;
constexpr auto canaryInt = MLMultiArrayDataType::int32;

// The input names, types and shapes are the ones CanaryManager::runPreprocessor builds, so both
// have to change together.
ModelContract preprocessorContract() {
  return {.inputs = {{"audio_signal", canaryFloat, {{1, CanaryConfig::maxSamples}}, "one 15 s window, zero-padded"},
                     {"audio_length", canaryInt, {{1}}, "samples that carry audio"}},
          .outputs = {{"processed", canaryFloat, {}, "features, handed to the encoder as they are"},
                      {"processed_length", canaryInt, {}, "element 0: the valid feature frames"}}};
}

// The length output may be absent, in which case CanaryManager::runEncoder assumes all frames are
// valid. The fixed shape is the block that the manager later reads.
ModelContract encoderContract() {
  return {.inputs = {{"features", canaryFloat, {}, "the preprocessor's \"processed\""},
                     {"features_length", canaryInt, {{1}}, "the valid feature frames"}},
          .outputs = {{"encoder",
                       canaryFloat,
                       {{1, CanaryConfig::encoderHidden, CanaryConfig::encoderFrames}},
                       "encodings, hidden then frame"},
                      {"encoder_length", canaryInt, {}, "element 0: the valid frames (188 without it)", true}}};
}

// The encodings are expected with the axes swapped compared with the encoder's output, which is
// why CanaryManager::makeDecoderContext transposes them. The number of positions is left open
// here; the manager reads it from the model's own description.
ModelContract decoderContract() {
  return {.inputs = {{"input_ids", canaryInt, {{1, "positions"}}, "the prompt, then the tokens so far, then 0"},
                     {"decoder_mask", canaryFloat, {{1, "positions"}}, "1 at the filled positions"},
                     {"encoder_embeddings",
                      canaryFloat,
                      {{1, CanaryConfig::encoderFrames, CanaryConfig::encoderHidden}},
                      "encodings, frame then hidden"},
                     {"encoder_mask", canaryFloat, {{1, CanaryConfig::encoderFrames}}, "1 at the valid frames"}},
          .outputs = {{"decoder",
                       canaryFloat,
                       {{1, "positions", CanaryConfig::encoderHidden}},
                       "hidden states; the last filled position's is read"}}};
}

// The logits have no fixed shape because greedyDecode scans all their elements in storage order as
// one row.
ModelContract projectionContract() {
  return {.inputs = {{"hidden", canaryFloat, {{1, CanaryConfig::encoderHidden}}, "one decoder hidden state"}},
          .outputs = {{"logits", canaryFloat, {}, "scores over the vocabulary, every element scanned"}}};
}

MLModelConfiguration canaryConfiguration(MLComputeUnits units) {
  MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

// A compiled bundle, else a package compiled for this load only.
std::shared_ptr<MLModel> loadCanaryModel(const BundleFile& file, const fs::path& directory) {
  // The base name lets both forms be looked up: "EncoderInt4.mlmodelc" gives "EncoderInt4", and so
  // "EncoderInt4.mlpackage".
  const std::string base = fs::path(file.path).stem().string();
  const MLModelConfiguration configuration = canaryConfiguration(file.computeUnits);
  std::error_code error;
  std::shared_ptr<MLModel> model;
  // With an error code, a failed lookup counts as a missing file and does not throw. The compiled
  // bundle wins when both forms are present.
  if (fs::exists(directory / file.path, error)) {
    model = MLModel::load(directory / file.path, configuration);
  } else if (fs::exists(directory / (base + ".mlpackage"), error)) {
    const fs::path compiled = MLModel::compileModel(directory / (base + ".mlpackage"));
    try {
      model = MLModel::load(compiled, configuration);
    } catch (...) {
      // The error code keeps a failed cleanup from replacing the load error that is rethrown. The
      // parent directory is what gets removed, so anything else stored beside the compiled bundle
      // goes with it.
      fs::remove_all(compiled.parent_path(), error);
      throw;
    }
    // The compiled copy is deleted right after loading, so a directory holding only the package
    // compiles it again on each load.
    fs::remove_all(compiled.parent_path(), error);
  } else {
    throw ASRError::processingFailed("Canary model not found: " + base);
  }
  // The contract is dereferenced without a test, so only plan entries that carry one may come
  // here. The four models do; the vocabulary is loaded separately.
  file.contract->check(model->modelDescription(), "canary-1b-v2/" + file.path);
  return model;
}

}  // namespace

ModelBundlePlan CanaryModels::bundlePlan(CanaryPrecision precision) {
  // The 8-bit encoder and decoder run on the CPU only; the others use the Neural Engine.
  const MLComputeUnits heavy =
      precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
  ModelBundlePlan plan{Repo::canary1bV2};
  // The same raw name is passed to ModelHub as the variant when downloading.
  plan.variant = std::string(rawValue(precision));
  plan.logCategory = "CanaryModels";
  using Kind = BundleFile::Kind;
  using Need = BundleFile::Need;
  // Only the encoder's and decoder's names and compute units depend on the precision; the other
  // three files are shared by all precisions. The first string of each entry is the key that load
  // looks up, so renaming one means changing both places.
  plan.files = {{"Preprocessor", Names::preprocessorFile, Kind::compiledModel, Need::required, MLComputeUnits::cpuOnly,
                 0, std::nullopt, preprocessorContract()},
                {"Encoder", Names::encoderBaseName(precision) + ".mlmodelc", Kind::compiledModel, Need::required, heavy,
                 0, std::nullopt, encoderContract()},
                {"Decoder", Names::decoderBaseName(precision) + ".mlmodelc", Kind::compiledModel, Need::required, heavy,
                 0, std::nullopt, decoderContract()},
                {"Projection", Names::projectionFile, Kind::compiledModel, Need::required,
                 MLComputeUnits::cpuAndNeuralEngine, 0, std::nullopt, projectionContract()},
                {"Vocabulary", Names::vocabularyFile, Kind::vocabulary, Need::required}};
  return plan;
}

fs::path CanaryModels::modelDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(Repo::canary1bV2); }

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const ProgressHandler& progressHandler) {
  return load(download(precision, false, progressHandler), precision);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const ProgressHandler& progressHandler) {
  const fs::path directory = modelDirectory();
  // Forcing removes the whole directory, including encoders and decoders of other precisions
  // stored there. A failed removal is ignored and the download still goes ahead.
  if (force) {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  } else if (modelsExist(directory, precision)) {
    canaryModelsLogger().info("Canary models already present at: " + directory.string());
    return directory;
  }
  canaryModelsLogger().info("Downloading Canary models (" + std::string(rawValue(precision)) + ") from HuggingFace...");
  // The hub gets the parent directory, so the folder it creates for the repository must be the one
  // modelDirectory names, since that path is returned.
  ModelHub::download(Repo::canary1bV2, directory.parent_path(), std::string(rawValue(precision)), {},
                     DownloadConfig::default_(), progressHandler);
  canaryModelsLogger().info("Successfully downloaded Canary models");
  return directory;
}

// The directory must already hold the files. If any step throws, the models loaded so far are
// released with the local value and the caller gets nothing partial.
CanaryModels CanaryModels::load(const fs::path& directory, CanaryPrecision precision) {
  const ModelBundlePlan plan = bundlePlan(precision);
  CanaryModels models;
  models.preprocessor = loadCanaryModel(plan.file("Preprocessor"), directory);
  models.encoder = loadCanaryModel(plan.file("Encoder"), directory);
  models.decoder = loadCanaryModel(plan.file("Decoder"), directory);
  models.projection = loadCanaryModel(plan.file("Projection"), directory);
  models.tokenizer = std::make_shared<const Tokenizer>(directory / Names::vocabularyFile);
  canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
  return models;
}

// Checks names only, not contents, and an error while looking counts as missing. The plan lists
// compiled bundles, so a directory holding just packages is reported as incomplete although
// loadCanaryModel could use them.
bool CanaryModels::modelsExist(const fs::path& directory, CanaryPrecision precision) {
  std::error_code error;
  for (const std::string& name : Names::requiredModels(precision))
    if (!fs::exists(directory / name, error)) return false;
  return true;
}

}  // namespace corvane
