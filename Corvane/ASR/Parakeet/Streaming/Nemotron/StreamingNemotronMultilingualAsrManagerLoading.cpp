// Loading a multilingual variant into one manager: the variant's folder and download,
// model bundles, compute-unit overrides, prediction options, the stream's own arrays
// and the warm-up.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerInternals.hpp"
#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using namespace multilingual_detail;

namespace {

// Variant paths such as "latin/560ms" go below this folder, whether the base is the caller's
// directory or the default models directory.
const char* const repositoryFolder = "nemotron-multilingual";

// The window K a batched joint was built for: dimension 1 of its "encoder_proj" input.
std::optional<int64_t> batchedWindowLength(const std::shared_ptr<MLModel>& jointBatched) {
  // No model, no "encoder_proj" input or no array constraint all give an empty result, and callers
  // then keep the K they already have.
  if (!jointBatched) return std::nullopt;
  const auto& inputs = jointBatched->modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("encoder_proj");
  if (found == inputs.end() || !found->second.multiArrayConstraint) return std::nullopt;
  const std::vector<int64_t>& shape = found->second.multiArrayConstraint->shape;
  // A dimension below 1 is not a fixed window length, so it counts as unknown. An input of shape
  // [1, 4, P] gives K = 4.
  if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
  return shape[1];
}

// A decimal id with an optional sign, within 64 bits.
std::optional<int64_t> vocabularyKey(std::string_view key) {
  // std::from_chars reads a minus sign but refuses a plus, so one leading plus is taken off first:
  // "+12" is read as 12.
  if (key.starts_with('+')) key.remove_prefix(1);
  int64_t id = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
  // The end pointer must reach the end of the key, otherwise "12a" would pass as 12. A number too
  // large for 64 bits comes back as an error code, and a second plus ("++12") is refused.
  if (key.empty() || key.front() == '+' || error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

// What a cached variant needs before it is used as it is: its metadata, its vocabulary,
// an encoder (a whole compiled bundle, or a package) and no compiled bundle left half
// downloaded.
bool variantIsComplete(const fs::path& variant) {
  if (!pathExists(variant / "metadata.json") || !pathExists(variant / "tokenizer.json")) return false;
  // Either form of the encoder will do here, because locateModelBundle can compile the package
  // when the compiled bundle is absent.
  if (!pathExists(variant / "encoder.mlpackage") && !pathExists(variant / "encoder.mlmodelc")) return false;
  NameSet bundles;
  // A folder that cannot be opened sets this error and so counts as incomplete. It is tested first
  // in the return, so a partial list of bundles is not passed on to incompleteFiles.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(variant, error)) {
    if (entry.path().extension() == ".mlmodelc") bundles.insert(entry.path().filename().string());
  }
  return !error && ModelCache::incompleteFiles(variant, bundles).empty();
}

// A second "<blank>" entry under another id than the blank id; false whenever a file
// cannot be read.
bool tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
  try {
    // The metadata decides which id is the real blank; the vocabulary is only compared with it.
    const int64_t blank = NemotronMultilingualStreamingConfig::fromMetadata(metadataPath).blankIdx;
    const nlohmann::json vocabulary =
        nlohmann::json::parse(StringUtils::readWholeFile(tokenizerPath, platform::system::ReadLimit::vocabulary));
    if (!vocabulary.is_object()) return false;
    // All pieces are checked before the search starts, so a file of another shape gives false even
    // when a stray "<blank>" comes before the odd entry.
    for (const auto& [key, piece] : vocabulary.items()) {
      if (!piece.is_string()) return false;
    }
    for (const auto& [key, piece] : vocabulary.items()) {
      if (piece.get<std::string>() != "<blank>") continue;
      const std::optional<int64_t> id = vocabularyKey(key);
      // With blank id 100, the entry "100": "<blank>" is the expected one and "7": "<blank>" makes
      // the file corrupt. Keys that are not numbers are passed over.
      if (id && *id != blank) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Shared by the first download and the vocabulary repair, so both ask for the same variant with
// the same path test. The test looks for ".mlpackage" anywhere in the path, which also matches the
// files inside a package folder.
void downloadVariantFiles(const std::string& variantPath, const fs::path& repository,
                          const ProgressHandler& progressHandler) {
  ModelHub::download(Repo::nemotronMultilingual, variantPath, repository, DownloadConfig::default_(), progressHandler,
                     [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
}

}  // namespace

// ---- Variants ----

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& languageCode) {
  // Only the start of the lowered code is compared, so "PT", "pt-BR" and "pt_PT" all lead to
  // "latin", while "ja" falls through to "multilingual".
  const std::string lowered = IcuStrings::lowercased(languageCode);
  for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
    if (lowered.starts_with(prefix)) return "latin";
  }
  return "multilingual";
}

// Returns the variant's folder by one of three ways: a full download when the cache is incomplete,
// the cache as it stands, or the cache after its vocabulary has been fetched anew. Errors from the
// download reach the caller in each case.
fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const ProgressHandler& progressHandler) {
  const AppLogger logger("NemotronMultilingualStreaming");
  const std::string variantPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
  // The caller's directory replaces the models directory, not the repository folder. For "fr", 560
  // and a base of /m the variant is /m/nemotron-multilingual/latin/560ms.
  const fs::path repository = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / repositoryFolder;
  const fs::path variant = repository / variantPath;
  if (!variantIsComplete(variant)) {
    logger.info("Downloading multilingual variant " + variantPath + " (.mlmodelc only)...");
    downloadVariantFiles(variantPath, repository, progressHandler);
    return variant;
  }
  const fs::path vocabulary = variant / "tokenizer.json";
  if (!tokenizerHasCorruptBlankEntry(vocabulary, variant / "metadata.json")) {
    logger.info("Using cached multilingual variant at " + variant.string());
    return variant;
  }
  logger.warning("Cached tokenizer.json at " + vocabulary.string() +
                 " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
  // The bad file is moved away, not deleted: its name becomes free for the new copy, and the old
  // one can be put back if the download fails. The suffix is appended to the whole name, giving
  // "tokenizer.json.corrupt".
  fs::path setAside = vocabulary;
  setAside += ".corrupt";
  std::error_code ignored;
  // A copy left by an interrupted repair is cleared first; that it is usually absent does not
  // matter. The rename after it has no error code and throws, so nothing is downloaded unless the
  // old file was really moved.
  fs::remove(setAside, ignored);
  fs::rename(vocabulary, setAside);
  try {
    downloadVariantFiles(variantPath, repository, progressHandler);
  } catch (const std::exception& error) {
    // The old file comes back, and the caller learns that the vocabulary is not usable.
    fs::rename(setAside, vocabulary, ignored);
    logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() + "); keeping the cached copy");
    throw;
  }
  // The old copy is given up only once the download has returned without an error.
  fs::remove(setAside, ignored);
  // The fetched file gets the same test as the cached one, because a repository that still holds
  // the duplicate would otherwise be reported as repaired.
  if (tokenizerHasCorruptBlankEntry(vocabulary, variant / "metadata.json")) {
    throw ASRError::processingFailed("tokenizer.json at " + vocabulary.string() +
                                     " still has a duplicate '<blank>' entry after a fresh download");
  }
  logger.info("Repaired tokenizer.json for " + variantPath);
  return variant;
}

// Finds a loadable bundle in the folder: the compiled one if it is there, otherwise one compiled
// from the package and cached beside it. The result may lie outside the folder when caching fails,
// so callers must use the returned path and not build it themselves.
fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& folder, const std::string& compiled,
                                                                    const std::string& uncompiled) const {
  if (pathExists(folder / compiled)) return folder / compiled;
  if (!pathExists(folder / uncompiled)) {
    throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + folder.string());
  }
  const fs::path cached = folder / (fs::path(compiled).stem().string() + ".mlmodelc");
  logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
  const fs::path temporary = MLModel::compileModel(folder / uncompiled);
  // The copy goes in beside the package under a name of its own and then takes the
  // cached name in one rename, so a loader never sees half a bundle and never removes
  // the copy another loader put in place.
  static std::atomic<int> staging{0};
  // The process id keeps two processes apart and the counter keeps two loads in one process apart,
  // for example "encoder.mlmodelc.staging-4120-0".
  const fs::path partial =
      folder / (compiled + ".staging-" + std::to_string(::getpid()) + "-" + std::to_string(staging++));
  std::error_code error;
  fs::copy(temporary, partial, fs::copy_options::recursive, error);
  // The rename runs only after a whole copy. It fails when a filled bundle already has the cached
  // name, which happens when another loader finished first.
  if (!error) fs::rename(partial, cached, error);
  std::error_code ignored;
  // After a failed copy or rename, a coremldata.bin under the cached name shows that another
  // loader's bundle is there, and that one is used. After a successful rename the staging name no
  // longer exists and removing it does nothing.
  if (!error || pathExists(cached / "coremldata.bin")) {
    fs::remove_all(partial, ignored);
    // This removes the directory around the compiled model and not just the model, so
    // compileModel's result must lie in a directory that holds nothing else of value.
    fs::remove_all(temporary.parent_path(), ignored);
    return cached;
  }
  // A folder that cannot be written to does not stop the load. The temporary bundle must stay on
  // disk here because its path is what the caller gets, and the next load will compile the package
  // again.
  fs::remove_all(partial, ignored);
  logger_.warning("Could not cache compiled model next to .mlpackage (" + error.message() + "); using temp path.");
  return temporary;
}

// ---- Configurations and options ----

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                  const MLModelConfiguration& base,
                                                                                  const AppLogger& logger) {
  const char* value = std::getenv(name.c_str());
  if (!value) return base;
  // Case does not matter in the variable, so "cpu_and_ne" selects the CPU and the Neural Engine.
  // An unknown word leaves the base configuration in force with a warning.
  const std::string upper = IcuStrings::uppercased(value);
  std::optional<MLComputeUnits> units;
  if (upper == "CPU" || upper == "CPU_ONLY") units = MLComputeUnits::cpuOnly;
  if (upper == "CPU_AND_GPU") units = MLComputeUnits::cpuAndGPU;
  if (upper == "ALL") units = MLComputeUnits::all;
  if (upper == "CPU_AND_NE") units = MLComputeUnits::cpuAndNeuralEngine;
  if (!units) {
    logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
    return base;
  }
  // The result starts from a default configuration and takes only the compute units from the
  // variable; other settings of the base are not copied into it.
  MLModelConfiguration chosen;
  chosen.computeUnits = *units;
  logger.info(name + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(*units)));
  return chosen;
}

// Allocates output arrays once so that predictions can write into them again and again. A later
// prediction with the same options may overwrite them, so a result must be read or copied before
// that.
std::optional<MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const std::shared_ptr<MLModel>& model) {
  if (!model) return std::nullopt;
  // These outputs become inputs of the next call. With a fixed backing the model would read its
  // state from the very array it is writing, so they are left to get arrays of their own.
  static const std::set<std::string, std::less<>> loopBack{"h_out",          "c_out",         "cache_channel_out",
                                                           "cache_time_out", "cache_len_out", "mel_cache_out"};
  MLPredictionOptions options;
  for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
    if (loopBack.contains(name) || !description.multiArrayConstraint) continue;
    const auto& constraint = *description.multiArrayConstraint;
    // A dimension below 1 marks a size that is not fixed, and no array can be made for it ahead of
    // time. Such an output, like one whose allocation fails, simply goes without a backing.
    if (std::any_of(constraint.shape.begin(), constraint.shape.end(), [](int64_t size) { return size < 1; })) continue;
    try {
      options.outputBackings[name] = std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType);
    } catch (const std::exception&) {
    }
  }
  // An empty result stands for "no backings", and optionsOrDefault then supplies plain options. A
  // null model ends the same way.
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

// ---- One manager's own arrays ----

void StreamingNemotronMultilingualAsrManager::adopt(Adoption adoption) {
  // Everything is made first; the fields change only when nothing more can fail.
  StreamState state = makeStreamState(adoption.config, adoption.models.encoder);
  // The values are matched to the fields of PredictionOptionsSet by position, and all have one
  // type. A changed order would still compile and give a model the backings of another one.
  PredictionOptionsSet options{makePredictionOptions(adoption.models.encoder),
                               makePredictionOptions(adoption.models.decoder),
                               makePredictionOptions(adoption.models.joint),
                               makePredictionOptions(adoption.models.decoderJoint),
                               makePredictionOptions(adoption.models.decoderJointArgmax),
                               makePredictionOptions(adoption.models.decoderJointNoEncProj),
                               makePredictionOptions(adoption.models.jointNoEncProjBatched)};
  // A buffer that cannot be made becomes null instead of failing the load.
  auto buffer = [](std::vector<int64_t> shape, MLMultiArrayDataType type) -> std::shared_ptr<MLMultiArray> {
    try {
      return std::make_shared<MLMultiArray>(std::move(shape), type);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  auto encoderStep = buffer({1, adoption.config.encoderDim, 1}, MLMultiArrayDataType::float32);
  auto projectionStep = buffer({1, 1, projectionWidth}, MLMultiArrayDataType::float32);
  auto tokenInput = buffer({1, 1}, MLMultiArrayDataType::int32);
  auto tokenLength = buffer({1}, MLMultiArrayDataType::int32);
  // One token goes in at a time, so the length is written once here.
  if (tokenLength) tokenLength->setValue(0, 1);

  // From here on the configuration is read through config_, because adoption.config has been moved
  // from.
  config_ = std::move(adoption.config);
  mlConfiguration_ = adoption.mlConfiguration;
  // A new stream has no previous token, so the blank id stands in for it.
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
  melExtractor_.emplace(config_.melFeatures);
  prefetchMelExtractor_.emplace(config_.melFeatures);
  // This must come before the models are moved, since it inspects the batched joint. Without a
  // readable window length the current K stays.
  jointNoEncProjBatchedK_ =
      batchedWindowLength(adoption.models.jointNoEncProjBatched).value_or(jointNoEncProjBatchedK_);
  models_ = std::move(adoption.models);
  tokenizer_ = std::move(adoption.tokenizer);
  installStreamState(std::move(state));
  *predictionOptions_ = std::move(options);
  // The step buffers are replaced even by null, because the encoder width may differ from that of
  // the last load and an old array might not fit. The token buffers have the fixed shapes [1, 1]
  // and [1], so an old one is kept when a new one could not be made.
  encoderStepBuf_ = std::move(encoderStep);
  encoderProjStepBuf_ = std::move(projectionStep);
  if (tokenInput) tokenInputBuf_ = std::move(tokenInput);
  if (tokenLength) tokenLenBuf_ = std::move(tokenLength);
}

// ---- Loading a variant folder ----

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& from) {
  // Held until the warm-up ends. adopt and warmupModels take no lock themselves and rely on this
  // one while they change and read the manager's fields.
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  logger_.info("Loading Nemotron multilingual CoreML models from " + from.string() + "...");
  const fs::path metadata = from / "metadata.json";
  if (!pathExists(metadata)) {
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                     ". The multilingual variant requires it for prompt_dictionary and "
                                     "lang_tag_token_ids.");
  }
  // Everything is gathered in this local value, so an exception from any step before adopt leaves
  // the current models and stream in place.
  Adoption adoption{NemotronMultilingualStreamingConfig::fromMetadata(metadata), {}, nullptr, mlConfiguration_};
  const NemotronMultilingualStreamingConfig& config = adoption.config;
  // Comes before the plan, which takes its tensor shapes from these numbers.
  config.validate();
  logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) +
               "ms chunks, vocab=" + std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) +
               " prompts, default=" + std::to_string(config.defaultPromptId));

  // Each model is checked against what the engine feeds it and reads from it, in the
  // geometry just read.
  const ModelBundlePlan plan = NemotronModels::multilingualPlan("", config, mlConfiguration_.computeUnits);
  // Locates the bundle, compiling a package if needed, then loads it and checks its tensors. An
  // exception from any of these steps ends the whole load, for optional models too once their
  // files are present.
  const auto load = [&](const BundleFile& file, const MLModelConfiguration& configuration) {
    return fittingModel(file, MLModel::load(locateModelBundle(from, file.path, packageName(file)), configuration));
  };
  Models& models = adoption.models;
  // The encoder has no existence test in front of it, so a folder without one fails here.
  models.encoder = load(plan.file("Encoder"), computeUnitOverride("CORVANE_ENCODER_CU", mlConfiguration_, logger_));
  if (!models.encoder->modelDescription().stateDescriptionsByName.empty()) {
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  }
  struct Optional {
    const char* role;
    std::shared_ptr<MLModel> Models::*field;
    const char* computeUnitVariable;  // null: the base configuration
    const char* loadedMessage;        // null: none
  };
  // The order of the rows matters: the loop decides on a fused decoder by looking at the fields
  // that earlier rows have filled, so the argmax row must stay ahead of the other two, and the
  // projection row ahead of the plain one.
  const Optional optionalModels[] = {
      {"Decoder", &Models::decoder, "CORVANE_DECODER_CU", nullptr},
      {"Joint", &Models::joint, "CORVANE_JOINT_CU", nullptr},
      {"Fused decoder with argmax", &Models::decoderJointArgmax, "CORVANE_DECODERJOINT_CU",
       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
      {"Fused decoder on the projection", &Models::decoderJointNoEncProj, nullptr,
       "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
      {"Fused decoder", &Models::decoderJoint, nullptr, "Loaded decoder_joint \u2014 using merged inner-loop path"},
      {"Batched joint", &Models::jointNoEncProjBatched, "CORVANE_JOINT_BATCHED_CU",
       "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"},
  };
  for (const Optional& model : optionalModels) {
    const bool fused = model.field == &Models::decoderJointNoEncProj || model.field == &Models::decoderJoint;
    // At most one of the three fused decoders is loaded. If all three are in the folder only the
    // argmax one is; without it the projection one wins and the plain one is skipped. The separate
    // decoder, the joint and the batched joint are not affected.
    if (fused && (models.decoderJointArgmax || models.decoderJointNoEncProj)) continue;
    const BundleFile& file = plan.file(model.role);
    // Absence of both forms is no error here; the field stays null, and null is how later code
    // sees that the model is not available.
    if (!pathExists(from / file.path) && !pathExists(from / packageName(file))) continue;
    const MLModelConfiguration configuration =
        model.computeUnitVariable ? computeUnitOverride(model.computeUnitVariable, mlConfiguration_, logger_)
                                  : mlConfiguration_;
    models.*model.field = load(file, configuration);
    if (model.loadedMessage) logger_.info(model.loadedMessage);
  }
  const std::optional<int64_t> windowLength = batchedWindowLength(models.jointNoEncProjBatched);
  if (windowLength) {
    logger_.info("Smart-spec K = " + std::to_string(*windowLength) +
                 " (from joint_noencproj_batched encoder_proj input shape)");
  }
  const char* speculative = std::getenv("CORVANE_ENABLE_SMART_SPECULATIVE");
  if (smartSpeculativeDisabled()) {
    logger_.info(std::string("Smart-spec: explicitly disabled via CORVANE_ENABLE_SMART_SPECULATIVE=") + speculative);
  } else if (!models.jointNoEncProjBatched) {
    // Missing files are worth a warning only when the variable was set, as the user then asked
    // about this path; otherwise it is plain information.
    logger_.log(speculative ? AppLogger::Level::warning : AppLogger::Level::info,
                "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop");
  } else {
    logger_.info("Smart-spec: enabled (default-on; assets present; K=" +
                 std::to_string(windowLength.value_or(jointNoEncProjBatchedK_)) + ")");
  }
  adoption.tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(from / plan.file("Tokenizer").path, config.langTagTokenIds);
  // Copied out because config refers into adoption, which the next line moves away, and the last
  // message still needs the number.
  const int64_t chunkMs = config.chunkMs;
  adopt(std::move(adoption));
  // Runs after adopt because it reads the models, caches and K from the manager's own fields.
  warmupModels();
  logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(chunkMs) + "ms chunks).");
}

// ---- Warm-up ----

void StreamingNemotronMultilingualAsrManager::warmupModels() {
  // Without an encoder or a full set of caches and decoder state there is nothing to feed the
  // models, so the warm-up is skipped without an error.
  if (!models_.encoder || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
  auto zeros = [](std::vector<int64_t> shape) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    array->reset(0);
    return array;
  };
  // Every prediction's error is dropped: the warm-up only prepares the models.
  auto run = [](const std::shared_ptr<MLModel>& model, const MLDictionaryFeatureProvider& inputs,
                const MLPredictionOptions& options) {
    try {
      model->prediction(inputs, options);
    } catch (const std::exception&) {
    }
  };
  const MLPredictionOptions fresh;
  // The input has the full window size, so the model is prepared for the shape the configuration
  // describes. The outputs are dropped and the caches are only passed in, so the stream still
  // starts from its fresh state.
  run(models_.encoder,
      MLDictionaryFeatureProvider{{"mel", zeros({1, config_.melFeatures, config_.totalMelFrames})},
                                  {"mel_length", int32Input({1}, static_cast<int32_t>(config_.totalMelFrames))},
                                  {"cache_channel", cacheChannel_},
                                  {"cache_time", cacheTime_},
                                  {"cache_len", cacheLen_},
                                  {"prompt_id", int32Input({1}, currentPromptId_)}},
      fresh);
  const auto token = int32Input({1, 1}, static_cast<int32_t>(config_.blankIdx));
  const auto tokenLength = int32Input({1}, 1);
  const auto encoderStep = zeros({1, config_.encoderDim, 1});
  const MLDictionaryFeatureProvider fusedInputs{
      {"token", token}, {"token_length", tokenLength}, {"h_in", hState_}, {"c_in", cState_}, {"encoder", encoderStep}};
  // One decode path is warmed, and the separate decoder and joint get their turn only when neither
  // of these fused models is loaded.
  if (models_.decoderJointArgmax) {
    run(models_.decoderJointArgmax, fusedInputs, fresh);
  } else if (models_.decoderJoint) {
    run(models_.decoderJoint, fusedInputs, fresh);
  } else if (models_.decoder && models_.joint) {
    run(models_.decoder,
        MLDictionaryFeatureProvider{
            {"token", token}, {"token_length", tokenLength}, {"h_in", hState_}, {"c_in", cState_}},
        fresh);
    run(models_.joint,
        MLDictionaryFeatureProvider{{"encoder", encoderStep}, {"decoder", zeros({1, projectionWidth, 1})}}, fresh);
  }
  if (models_.jointNoEncProjBatched) {
    // The batched joint takes K projected frames against one decoder output, so the first input is
    // [1, K, P] with the K that adopt read from this model. It runs with its stored options, so
    // the output backings made at load are used here as well.
    run(models_.jointNoEncProjBatched,
        MLDictionaryFeatureProvider{{"encoder_proj", zeros({1, jointNoEncProjBatchedK_, projectionWidth})},
                                    {"decoder", zeros({1, projectionWidth, 1})}},
        optionsOrDefault(predictionOptions_->jointNoEncProjBatched));
  }
  logger_.info("Model warm-up complete");
}

}  // namespace corvane
