#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Corvane/ASR/Parakeet/AsrModelFiles.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace fs = std::filesystem;

using namespace asrModelFiles;

namespace {

struct ModelSpec {
  std::string fileName;
  MLComputeUnits computeUnits;
};

std::string unitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine:
      return std::string(platform::ml::toString(units));
  }
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace

AsrVocabulary AsrModels::loadVocabulary(const fs::path& from, AsrModelVersion version) {
  const std::string fileName = fileNames(version, ParakeetEncoderPrecision::int8).vocabulary;
  const fs::path path = versionFolder(from, version) / fileName;
  if (!fs::exists(path)) {
    logger().warning("Vocabulary file not found at " + path.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(fileName, path);
  }
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("The file could not be read");
    std::stringstream contents;
    contents << file.rdbuf();
    const nlohmann::json root = nlohmann::json::parse(contents.str());
    AsrVocabulary vocabulary;
    if (root.is_array() && std::all_of(root.begin(), root.end(), [](const auto& v) { return v.is_string(); })) {
      for (size_t id = 0; id < root.size(); ++id)
        vocabulary[static_cast<int>(id)] = root[id].template get<std::string>();
    } else if (root.is_object() && std::all_of(root.begin(), root.end(), [](const auto& v) { return v.is_string(); })) {
      for (const auto& [key, value] : root.items()) {
        auto id = vocabularyJson::parseTokenId(key);
        if (id && *id >= std::numeric_limits<int>::min() && *id <= std::numeric_limits<int>::max()) {
          vocabulary[static_cast<int>(*id)] = value.template get<std::string>();
        }
      }
    } else {
      throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
    return vocabulary;
  } catch (const AsrModelsError&) {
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
  const fs::path root = modelsRoot(from);
  const FileNames names = fileNames(version, encoderPrecision);
  const Repo repo = repository(version);
  const std::optional<std::string> variant =
      version == AsrModelVersion::v3 ? std::optional<std::string>(rawValue(encoderPrecision)) : std::nullopt;
  auto loadOne = [&](Repo source, const std::string& fileName, MLComputeUnits units,
                     const std::optional<std::string>& sourceVariant) -> std::shared_ptr<platform::ml::MLModel> {
    ModelHub::LoadedModels loaded = ModelHub::loadModels(source, {fileName}, root, units, sourceVariant,
                                                         DownloadConfig::default_(), progressHandler);
    auto found = loaded.find(fileName);
    return found == loaded.end() ? nullptr : found->second;
  };

  std::vector<ModelSpec> frontEnd;
  if (version == AsrModelVersion::tdtCtc110m) {
    frontEnd = {{names.preprocessor, config.computeUnits}};
  } else {
    frontEnd = {{names.preprocessor, MLComputeUnits::cpuOnly},
                {names.encoder, encoderComputeUnits.value_or(config.computeUnits)}};
  }
  std::map<std::string, std::shared_ptr<platform::ml::MLModel>> loaded;
  for (const ModelSpec& spec : frontEnd) {
    if (auto model = loadOne(repo, spec.fileName, spec.computeUnits, variant)) {
      loaded[spec.fileName] = model;
      logger().info("Loaded " + spec.fileName + " with compute units: " + unitsName(spec.computeUnits));
    }
  }

  AsrModels models;
  models.configuration = config;
  models.version = version;
  models.preprocessor = loaded[names.preprocessor];
  if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
  if (version != AsrModelVersion::tdtCtc110m) {
    models.encoder = loaded[names.encoder];
    if (!models.encoder)
      throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
  }
  models.decoder = loadOne(repo, names.decoder, config.computeUnits, variant);
  if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
  models.joint = loadOne(repo, names.joint, config.computeUnits, variant);
  if (!models.joint) {
    throw AsrModelsError::loadingFailed(
        "Failed to load joint model " + names.joint +
        (version == AsrModelVersion::v3 ? " (required for v3; delete the models directory to force a fresh download)"
                                        : ""));
  }
  logger().info("Loaded " + names.joint);

  if (version == AsrModelVersion::tdtCtc110m) {
    const fs::path local = root / repo.folderName() / ModelNames::ASR::ctcHeadFile;
    if (fs::exists(local)) {
      try {
        MLModelConfiguration headConfiguration;
        headConfiguration.computeUnits = config.computeUnits;
        models.ctcHead = platform::ml::MLModel::load(local, headConfiguration);
        logger().info("[Beta] Loaded CTC head model from local directory");
      } catch (const std::exception&) {
        logger().warning("CTC head model found but failed to load: " + local.string());
      }
    }
    if (!models.ctcHead) {
      try {
        models.ctcHead =
            loadOne(Repo::parakeetCtc110m, ModelNames::ASR::ctcHeadFile, config.computeUnits, std::nullopt);
        if (models.ctcHead) logger().info("[Beta] Loaded CTC head model from HF repo");
      } catch (const std::exception& error) {
        logger().warning(std::string("CTC head model not available: ") + error.what());
      }
    }
  }

  models.vocabulary = loadVocabulary(from, version);
  logger().info("Successfully loaded all ASR models with optimized compute units");
  return models;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler) {
  const fs::path folder = download(to, false, version, encoderPrecision, progressHandler);
  return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler) {
  return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
              encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler) {
  return load(from.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
              ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

}  // namespace corvane
