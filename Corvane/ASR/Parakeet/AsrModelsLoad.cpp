/*
 * Loads a set of ASR models with their vocabulary from disk, optionally after a download. Three
 * entry points choose a folder and fixed options and end in load, which turns the version,
 * precision and compute units into a bundle plan, loads that bundle and copies its models by role
 * into an AsrModels value. The vocabulary is read last, from the plan folder under the same models
 * root. Failures leave as exceptions, so a caller gets either a filled value or none.
 */
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/Download/CachePaths.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace fs = std::filesystem;

// Finds the file through the bundle plan rather than a fixed name, so the path follows the
// version. A missing file and an unusable one give different error kinds: modelNotFound with the
// path, and loadingFailed.
AsrVocabulary AsrModels::loadVocabulary(const fs::path& from, AsrModelVersion version) {
  const ModelBundlePlan plan = bundlePlan(version);
  const std::string& fileName = plan.file(Role::vocabulary).path;
  const fs::path path = plan.folder(modelsRootOf(from)) / fileName;
  if (!fs::exists(path)) {
    logger().warning("Vocabulary file not found at " + path.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(fileName, path);
  }
  try {
    const auto pieces = vocabularyJson::piecesById(
        nlohmann::json::parse(StringUtils::readWholeFile(path, platform::system::ReadLimit::vocabulary)));
    if (!pieces) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    AsrVocabulary vocabulary;
    // The vocabulary is keyed by int, so an id outside that range is skipped instead of being
    // wrapped onto another token by the cast. The count logged below covers just the entries kept.
    for (const auto& [id, piece] : *pieces)
      if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max())
        vocabulary[static_cast<int>(id)] = piece;
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
    return vocabulary;
  } catch (const AsrModelsError&) {
    // Lets the format error thrown inside the try reach the caller with its own text, instead of
    // the general parsing failure used for JSON and read errors.
    throw;
  } catch (const std::exception& error) {
    logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + error.what());
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
}

AsrModels AsrModels::load(const fs::path& from, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits, const ProgressHandler& progressHandler) {
  logger().info("Loading ASR models from: " + from.string());
  const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
  // The plan takes the compute units of the configuration and, separately, the optional encoder
  // override. The override shapes the bundle only; models.configuration below keeps the
  // configuration without it.
  const ModelBundle bundle =
      ModelBundle::load(bundlePlan(version, encoderPrecision, config.computeUnits, encoderComputeUnits),
                        modelsRootOf(from), progressHandler);
  AsrModels models;
  models.preprocessor = bundle.model(Role::preprocessor);
  // A version with a fused encoder has no separate encoder to ask the bundle for, so the encoder
  // field keeps its default. Code using the result must check the version first; the same goes for
  // ctcHead, filled for tdtCtc110m alone.
  if (!hasFusedEncoder(version)) models.encoder = bundle.model(Role::encoder);
  models.decoder = bundle.model(Role::decoder);
  models.joint = bundle.model(Role::joint);
  if (version == AsrModelVersion::tdtCtc110m) models.ctcHead = bundle.model(Role::ctcHead);
  models.configuration = config;
  models.version = version;
  models.vocabulary = loadVocabulary(from, version);
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return models;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler) {
  // Version and precision must be the same in both calls, or load would plan for other files than
  // those just fetched. The progress handler is handed to both steps.
  const fs::path folder = download(to, false, version, encoderPrecision, progressHandler);
  return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler) {
  // The precision is fixed to int8 here; a caller who needs another one has to go through load or
  // downloadAndLoad.
  return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
              encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler) {
  // The version is fixed to v3 for both the default folder and the plan, so a folder passed in
  // must hold v3 models.
  return load(from.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
              ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

}  // namespace corvane
