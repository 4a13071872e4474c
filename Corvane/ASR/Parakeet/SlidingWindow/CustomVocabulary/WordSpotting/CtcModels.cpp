/*
 * Fetches, checks and loads the two models and the vocabulary that the keyword spotter runs on.
 * bundlePlan is the common description of the files, their compute units and their tensors, and
 * the download, load and existence checks work from it. downloadAndLoad chains download and load,
 * whereas loadDirect opens the models straight from the given folder and applies the tensor
 * contracts itself. Both ways of loading finish with loadVocabulary, which insists on gapless ids
 * because the blank's id depends on them.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <limits>

#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

// Created at the first call and shared afterwards, so it does not depend on the order in which
// static objects are initialized.
const AppLogger& ctcModelsLogger() {
  static const AppLogger instance("CtcModels");
  return instance;
}

// A bundle from its folder; a folder that does not load as it is goes through the
// model compiler, and the compiled copy is loaded and then removed.
std::shared_ptr<MLModel> loadDirectly(const fs::path& location, const std::string& shortName,
                                      const MLModelConfiguration& configuration) {
  // Tested up front so that a missing folder is reported as such and does not end in an attempt to
  // compile it.
  if (!fs::exists(location)) throw AsrModelsError::modelNotFound(shortName, location);
  std::shared_ptr<MLModel> model;
  try {
    model = MLModel::load(location, configuration);
  } catch (const std::exception&) {
    ctcModelsLogger().info("Direct load failed, attempting compilation...");
    const fs::path compiled = MLModel::compileModel(location);
    try {
      model = MLModel::load(compiled, configuration);
    } catch (...) {
      std::error_code ignored;
      // Removes the folder around the compiled copy, not just the copy, so compileModel has to
      // place its result in a folder that holds nothing else. The error_code overload keeps a
      // failed cleanup from replacing the load error that is rethrown next.
      fs::remove_all(compiled.parent_path(), ignored);
      throw;
    }
    std::error_code ignored;
    // A cleanup failure is ignored here too, since the model is already loaded and should still be
    // returned.
    fs::remove_all(compiled.parent_path(), ignored);
    return model;
  }
  ctcModelsLogger().info("Loaded " + shortName + " directly from: " + location.string());
  return model;
}

}  // namespace

// Must stay the inverse of ctcModelVariant, so that a written name can be read back. Here, in
// displayName and in repository, a value other than ctc110m counts as the 0.6B model, so a new
// variant needs its own case in all three.
std::string_view rawValue(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

// The match is exact and case-sensitive; another string gives nullopt, leaving the caller to
// choose a default or an error.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue) {
  if (rawValue == "ctc110m") return CtcModelVariant::ctc110m;
  if (rawValue == "ctc06b") return CtcModelVariant::ctc06b;
  return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repository(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

namespace {

using platform::ml::MLMultiArrayDataType;

// What the keyword spotter feeds the two stages and reads from them.
ModelContract ctcMelSpectrogramContract() {
  // Taken from the spotter, so the length demanded of the model and the length of the array it is
  // fed change together.
  constexpr std::int64_t window = CtcKeywordSpotter::maxModelSamples;
  // Both audio shapes are accepted because prepareAudioArray follows the rank the model declares.
  // mel_length is optional because computeWithStagedModels can take the frame count from the shape
  // of the features.
  return {.inputs = {{.name = "audio",
                      .shapes = {{window}, {1, window}},
                      .meaning = "16 kHz mono audio, zero-padded (Float16 when the model declares it)"},
                     {.name = "audio_length",
                      .dataType = MLMultiArrayDataType::int32,
                      .shapes = {{1}},
                      .meaning = "audio samples before the padding"}},
          .outputs = {{.name = "melspectrogram_features",
                       .meaning = "mel features, handed on as they are; frames: the last size, or the third of four"},
                      {.name = "mel_length",
                       .dataType = MLMultiArrayDataType::int32,
                       .shapes = {{1}},
                       .meaning = "frames that hold audio",
                       .optional = true}}};
}

ModelContract ctcAudioEncoderContract() {
  // The two output shapes are the layouts that makeLogProbs can read; supporting another one means
  // extending OutputReader as well. The outputs share the group "ctc" because the spotter needs
  // just one of them and prefers the logits.
  return {.inputs = {{.name = "melspectrogram_features", .meaning = "the MelSpectrogram's output"},
                     {.name = "mel_length",
                      .dataType = MLMultiArrayDataType::int32,
                      .shapes = {{1}},
                      .meaning = "frames that hold audio"},
                     {.name = "input_1",
                      .dataType = MLMultiArrayDataType::float16,
                      .shapes = {{1, 1, 1, 1}},
                      .meaning = "the constant 1, fed when the model takes it",
                      .optional = true}},
          .outputs = {{.name = "ctc_head_raw_output",
                       .shapes = {{1, "frames", "classes"}, {1, "classes", 1, "frames"}},
                       .meaning = "CTC logits over the vocabulary and the blank (last)",
                       .oneOf = "ctc"},
                      {.name = "ctc_head_output",
                       .shapes = {{1, "frames", "classes"}, {1, "classes", 1, "frames"}},
                       .meaning = "CTC probabilities, read when there are no logits",
                       .oneOf = "ctc"}}};
}

}  // namespace

// Describes the files of one variant. The variant decides the repository, while paths and
// contracts are the same for both.
ModelBundlePlan CtcModels::bundlePlan(CtcModelVariant variant, MLComputeUnits computeUnits,
                                      ModelBundlePlan::HubCalls hubCalls) {
  using namespace ModelNames;
  ModelBundlePlan plan{.repo = repository(variant), .logCategory = "CtcModels", .hubCalls = hubCalls};
  plan.files.push_back({.role = std::string(Role::melSpectrogram),
                        .path = CTC::melSpectrogramPath,
                        .computeUnits = computeUnits,
                        .contract = ctcMelSpectrogramContract()});
  plan.files.push_back({.role = std::string(Role::audioEncoder),
                        .path = CTC::audioEncoderPath,
                        .computeUnits = computeUnits,
                        .contract = ctcAudioEncoderContract()});
  // The vocabulary and the tokenizer carry no contract, as they have no tensors to compare. load
  // and loadDirect parse the vocabulary through loadVocabulary.
  plan.files.push_back({.role = std::string(Role::vocabulary),
                        .path = CTC::vocabularyPath,
                        .kind = BundleFile::Kind::vocabulary,
                        .need = BundleFile::Need::companion});
  plan.files.push_back({.role = std::string(Role::tokenizer),
                        .path = CTC::tokenizerPath,
                        .kind = BundleFile::Kind::metadata,
                        .need = BundleFile::Need::companion});
  return plan;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repository(variant));
}

// download, load and loadDirect take their compute units from here, so a change applies to the
// three of them at once.
MLModelConfiguration CtcModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

bool CtcModels::modelsExist(const fs::path& at) {
  return ModelBundle::isComplete(bundlePlan(CtcModelVariant::ctc110m), modelsRootOf(at));
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
  // A folder given by the caller wins over the cache folder of the variant.
  const fs::path directory = to.value_or(defaultCacheDirectory(variant));
  ctcModelsLogger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + directory.string());
  // The bundle code works from the models root, whereas callers pass and get back the directory
  // itself; modelsRootOf converts between the two.
  const fs::path root = modelsRootOf(directory);
  if (force) {
    // Only the repository folder this call fills is removed, never a folder of the caller's.
    const fs::path repositoryFolder = root / repository(variant).folderName();
    // The old copy goes before the new one is fetched, so if a forced download fails, the earlier
    // files are gone.
    if (fs::exists(repositoryFolder)) fs::remove_all(repositoryFolder);
  } else if (modelsExist(directory)) {
    ctcModelsLogger().info("CTC models already present at: " + directory.string());
    return directory;
  }
  ModelBundle::download(bundlePlan(variant, defaultConfiguration().computeUnits), root);
  ctcModelsLogger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
  return directory;
}

// The models are found through the models root of the folder, but the vocabulary is read from the
// folder itself, so from has to be the one that holds vocab.json.
CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant) {
  ctcModelsLogger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + from.string());
  const MLModelConfiguration configuration = defaultConfiguration();
  const ModelBundle bundle = ModelBundle::load(
      bundlePlan(variant, configuration.computeUnits, ModelBundlePlan::HubCalls::oneForAll), modelsRootOf(from));
  auto mel = bundle.model(Role::melSpectrogram);
  auto encoder = bundle.model(Role::audioEncoder);
  // Both handles are tested before they are moved into the result, so the returned CtcModels has
  // its two stages.
  if (!mel || !encoder) throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
  // Braced initializers are evaluated in order, so the vocabulary is read after the models are in
  // place; if it is refused, the exception leaves and the models are released.
  CtcModels models{std::move(mel), std::move(encoder), configuration, loadVocabulary(from), variant};
  ctcModelsLogger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
  return models;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
  // With force false an earlier copy is left in place, and the folder that download returns is the
  // one load reads.
  return load(download(to, variant, false), variant);
}

// Neither downloads nor looks for a models root: the two model bundles and vocab.json must lie
// directly in the given folder.
CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
  ctcModelsLogger().info("Loading CTC models directly from: " + from.string());
  const MLModelConfiguration configuration = defaultConfiguration();
  // Checked as a download's models are: a misfit fails here, naming its tensor.
  const ModelBundlePlan plan = bundlePlan(variant, configuration.computeUnits);
  // Looks the file up by role, so path and contract come from the same plan entry. The contract is
  // dereferenced without a test, which holds for the mel-spectrogram and encoder roles; the
  // vocabulary and tokenizer entries have none.
  const auto loadChecked = [&](std::string_view role, const std::string& shortName) {
    const BundleFile& file = plan.file(role);
    auto model = loadDirectly(from / file.path, shortName, configuration);
    file.contract->check(model->modelDescription(), file.path);
    return model;
  };
  // The models are loaded and checked one after the other, so a misfit in the first is reported
  // before the encoder is opened.
  auto mel = loadChecked(Role::melSpectrogram, ModelNames::CTC::melSpectrogram);
  auto encoder = loadChecked(Role::audioEncoder, ModelNames::CTC::audioEncoder);
  ctcModelsLogger().info("CTC models loaded with computeUnits: " +
                         std::string(platform::ml::toString(configuration.computeUnits)));
  AsrVocabulary vocabulary = loadVocabulary(from);
  ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                         " vocab tokens)");
  return {std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

// Reads an object such as {"0": "a", "1": "b"} into a map from id to piece and accepts it when the
// ids run from 0 without a gap.
AsrVocabulary CtcModels::loadVocabulary(const fs::path& from) {
  const fs::path location = from / ModelNames::CTC::vocabularyPath;
  if (!fs::exists(location)) throw AsrModelsError::modelNotFound(ModelNames::CTC::vocabularyPath, location);
  const nlohmann::json root =
      JsonFields::parseDocument(StringUtils::readWholeFile(location, platform::system::ReadLimit::vocabulary));
  // Builds the exception and returns it; the callers do the throwing.
  const auto refuse = [&](const std::string& why) {
    return AsrModelsError::loadingFailed("CTC vocabulary " + location.string() + " " + why);
  };
  if (!root.is_object()) throw refuse("is not an object of token ids to pieces");
  AsrVocabulary vocabulary;
  for (const auto& [key, value] : root.items()) {
    // A value that is not a string refuses the whole file, whereas a key that gives no usable id
    // is merely skipped below.
    if (!value.is_string()) throw refuse("is not an object of token ids to pieces");
    const auto id = vocabularyJson::parseTokenId(key);
    // The range test comes before the cast to int, which could otherwise turn a large id into a
    // different one that looks valid.
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
    vocabulary[static_cast<int>(*id)] = value.get<std::string>();
  }
  // The blank is the id after the last piece: an empty vocabulary or a gap in the ids
  // would put it on a real token.
  if (vocabulary.empty()) throw refuse("holds no token ids");
  // The map holds size() distinct ids, so finding 0 to size() - 1 proves there are no others. Ids
  // {0, 1, 3} fail at 2, and {-1, 0, 1} fail there too, so a negative id is caught without a test
  // of its own.
  for (std::size_t id = 0; id < vocabulary.size(); ++id) {
    if (!vocabulary.contains(static_cast<int>(id))) throw refuse("misses token id " + std::to_string(id));
  }
  ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                         location.string());
  return vocabulary;
}

}  // namespace corvane
