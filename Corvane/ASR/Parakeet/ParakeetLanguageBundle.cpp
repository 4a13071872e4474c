/*
 * Finds, downloads and loads the model bundle of one language from its description. bundlePlan
 * turns the description into a list of files with roles, and download and load both pass that plan
 * to ModelBundle together with the models root, which is cut from the end of the bundle directory.
 * The vocabulary takes another path: load reads it from the bundle directory itself through
 * loadVocabulary, once the models are in place. Both entry points check the directory's name
 * before they touch files.
 */
#include <nlohmann/json.hpp>
#include <system_error>

#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

// With variants on but no 32-bit file named, this still gives encoderFile. The reference points
// into this description and must not outlive it.
const std::string& ParakeetLanguageDescription::chosenEncoder(bool useInt8Encoder) const {
  return hasEncoderVariants && !useInt8Encoder && fp32EncoderFile ? *fp32EncoderFile : encoderFile;
}

ModelBundlePlan ParakeetLanguageDescription::bundlePlan(bool useInt8Encoder, bool bothEncoders,
                                                        MLComputeUnits computeUnits) const {
  ModelBundlePlan plan{repo};
  plan.logCategory = loggerCategory;
  plan.hubCalls = ModelBundlePlan::HubCalls::oneForAll;
  // The role strings are the keys by which load asks the bundle for its models, so a role renamed
  // here must be renamed there too.
  const auto model = [computeUnits](std::string role, std::string path) {
    return BundleFile{std::move(role), std::move(path), BundleFile::Kind::compiledModel, BundleFile::Need::required,
                      computeUnits};
  };
  plan.files = {model("Preprocessor", preprocessorFile), model("Decoder", decoderFile),
                model("Encoder", chosenEncoder(useInt8Encoder))};
  // Adds whichever encoder was not chosen: with useInt8Encoder true, "Encoder" is encoderFile and
  // "Other encoder" is the 32-bit one; with false they swap. load passes bothEncoders as false, so
  // this entry serves downloads.
  if (bothEncoders && hasEncoderVariants && fp32EncoderFile)
    plan.files.push_back(
        model("Other encoder", chosenEncoder(useInt8Encoder) == encoderFile ? *fp32EncoderFile : encoderFile));
  if (jointFile) plan.files.push_back(model("Joint", *jointFile));
  plan.files.push_back({"Vocabulary", vocabularyFile, BundleFile::Kind::vocabulary, BundleFile::Need::required});
  return plan;
}

namespace {

// The models root of a bundle directory: what is left when the repository's folder name
// (one or more components) is taken off its end; none when it does not end so.
std::optional<fs::path> languageModelsRoot(const ParakeetLanguageDescription& language, const fs::path& directory) {
  // A path with a trailing slash has an empty file name; its parent is the same folder without the
  // slash, which the comparison below needs.
  fs::path root = directory.has_filename() ? directory : directory.parent_path();
  const fs::path folder(language.repo.folderName());
  std::vector<fs::path> components(folder.begin(), folder.end());
  // Compares from the last component backwards, taking one off the path each time: for a folder
  // name "a/b", "/m/a/b" gives "/m", while "/m/b" gives none. The test is on the text of the path,
  // so the folder need not exist yet.
  for (auto component = components.rbegin(); component != components.rend(); ++component) {
    if (root.filename() != *component) return std::nullopt;
    root = root.parent_path();
  }
  return root;
}

fs::path requireModelsRoot(const ParakeetLanguageDescription& language, const fs::path& directory) {
  if (auto root = languageModelsRoot(language, directory)) return *root;
  throw AsrModelsError::loadingFailed(language.displayName + " models must lie in a folder named \"" +
                                      language.repo.folderName() + "\", which " + directory.string() +
                                      " is not: its models and vocabulary would come from different folders");
}

std::string encoderTag(const ParakeetLanguageDescription& language, bool useInt8Encoder) {
  if (!language.hasEncoderVariants) return "default";
  return useInt8Encoder ? "int8" : "fp32";
}

}  // namespace

namespace ParakeetLanguageBundle {

MLModelConfiguration defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path defaultCacheDirectory(const ParakeetLanguageDescription& language) {
  return MLModelConfigurationUtils::defaultModelsDirectory(language.repo);
}

// True when one file of each required role is there; with variants, either encoder will do. The
// error_code form of exists reports a filesystem error without throwing, so callers get a plain
// yes or no.
bool modelsExist(const ParakeetLanguageDescription& language, const fs::path& directory) {
  if (!languageModelsRoot(language, directory)) return false;
  std::error_code error;
  const auto present = [&](const std::string& name) { return fs::exists(directory / name, error); };
  if (!present(language.preprocessorFile) || !present(language.decoderFile)) return false;
  const bool encoder = language.hasEncoderVariants && language.fp32EncoderFile
                           ? present(language.encoderFile) || present(*language.fp32EncoderFile)
                           : present(language.encoderFile);
  if (!encoder) return false;
  if (language.jointFile && !present(*language.jointFile)) return false;
  return present(language.vocabularyFile);
}

fs::path download(const ParakeetLanguageDescription& language, const std::optional<fs::path>& directory,
                  bool useInt8Encoder, bool downloadBothEncoders, bool force, const ProgressHandler& progressHandler) {
  const AppLogger logger(language.loggerCategory);
  const fs::path target = directory.value_or(defaultCacheDirectory(language));
  logger.info("Preparing " + language.displayName + " models at: " + target.string());
  // Must come before the removal below: a directory whose name does not fit is refused here,
  // before force could delete it.
  const fs::path root = requireModelsRoot(language, target);
  if (force) {
    // Removes the whole directory, not just the files of the plan, and skips the presence check,
    // so everything is fetched again.
    if (fs::exists(target)) fs::remove_all(target);
  } else if (modelsExist(language, target)) {
    logger.info(language.displayName + " models already present at: " + target.string());
    return target;
  }
  // The plan is given the models root, not the target: the target is that root plus the
  // repository's folder name.
  ModelBundle::download(language.bundlePlan(useInt8Encoder, downloadBothEncoders, MLComputeUnits::cpuAndNeuralEngine),
                        root, progressHandler);
  logger.info("Successfully downloaded " + language.displayName + " models");
  return target;
}

ParakeetLanguageParts load(const ParakeetLanguageDescription& language, const fs::path& directory, bool useInt8Encoder,
                           const MLModelConfiguration& configuration, const ProgressHandler& progressHandler) {
  const AppLogger logger(language.loggerCategory);
  logger.info("Loading " + language.displayName + " models from: " + directory.string());
  const fs::path root = requireModelsRoot(language, directory);
  const ModelBundle bundle =
      ModelBundle::load(language.bundlePlan(useInt8Encoder, false, configuration.computeUnits), root, progressHandler);
  // Joint starts as null and the vocabulary as empty; both are filled further down.
  ParakeetLanguageParts parts{
      bundle.model("Preprocessor"), bundle.model("Encoder"), bundle.model("Decoder"), nullptr, {}};
  if (!parts.preprocessor || !parts.encoder || !parts.decoder) {
    throw AsrModelsError::loadingFailed("Failed to load " + language.displayName +
                                        " models (preprocessor, encoder, or decoder missing)");
  }
  // A joint that the language names but the bundle lacks is an error, so a null joint in the
  // result means that the language has none.
  if (language.jointFile) {
    parts.joint = bundle.model("Joint");
    if (!parts.joint) throw AsrModelsError::loadingFailed("Failed to load " + language.displayName + " joint model");
  }
  logger.info("Loaded preprocessor, encoder (" + encoderTag(language, useInt8Encoder) + "), decoder" +
              (parts.joint ? ", and joint" : ""));
  // Read last and from the bundle directory; the name check above ensures that this is the folder
  // the models came from.
  parts.vocabulary = loadVocabulary(language, directory);
  logger.info("Successfully loaded " + language.displayName + " models with " +
              std::to_string(parts.vocabulary.size()) + " tokens");
  return parts;
}

std::unordered_map<int64_t, std::string> loadVocabulary(const ParakeetLanguageDescription& language,
                                                        const fs::path& directory) {
  const fs::path path = directory / language.vocabularyFile;
  std::error_code error;
  if (!fs::exists(path, error)) throw AsrModelsError::modelNotFound("vocab.json", path);
  // The final false turns off the parser's exceptions: malformed text becomes a discarded value
  // that goes to piecesById like any other, and an empty result is reported below as
  // loadingFailed.
  auto vocabulary = vocabularyJson::piecesById(
      nlohmann::json::parse(StringUtils::readWholeFile(path, platform::system::ReadLimit::vocabulary), nullptr, false));
  if (!vocabulary)
    throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
  AppLogger(language.loggerCategory)
      .info("Loaded " + language.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
            " tokens from " + path.string());
  // The explicit move is needed because the map sits inside an optional; returning *vocabulary
  // alone would copy it.
  return std::move(*vocabulary);
}

}  // namespace ParakeetLanguageBundle

}  // namespace corvane
