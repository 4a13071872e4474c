#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Corvane/ASR/Parakeet/AsrModelFiles.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
namespace fs = std::filesystem;

using namespace asrModelFiles;

namespace {

struct DownloadSpec {
  std::string fileName;
  MLComputeUnits computeUnits;
};

}  // namespace

Repo AsrModels::repository(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2:
      return Repo::parakeetV2;
    case AsrModelVersion::v3:
      return Repo::parakeetV3;
    case AsrModelVersion::tdtCtc110m:
      return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa:
      return Repo::parakeetJa;
  }
  return Repo::parakeetV3;
}

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

MLModelConfiguration AsrModels::defaultConfiguration() {
  MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
  MLModelConfiguration configuration;
  configuration.computeUnits =
      std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
  configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
  return configuration;
}

platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  const fs::path folder = versionFolder(at, version);
  std::error_code error;
  for (const std::string& name : requiredSet(version, encoderPrecision)) {
    if (!fs::exists(folder / name, error)) return false;
  }
  return fs::exists(folder / fileNames(version, encoderPrecision).vocabulary, error);
}

bool AsrModels::modelsExist(const fs::path& at) {
  std::string path = at.string();
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  AsrModelVersion version = AsrModelVersion::v3;
  for (AsrModelVersion candidate :
       {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::tdtJa}) {
    if (path.find(repository(candidate).folderName()) != std::string::npos) {
      version = candidate;
      break;
    }
  }
  return modelsExist(at, version, ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  try {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
      logger().info("Model validation failed: model files not found");
      return false;
    }
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    const FileNames names = fileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", names.preprocessor}};
    if (!names.encoder.empty()) checks.emplace_back("Encoder", names.encoder);
    checks.emplace_back("Decoder", names.decoder);
    checks.emplace_back("Joint", names.joint);
    const fs::path repositoryFolder = versionFolder(folder, version);
    for (const auto& [label, file] : checks) {
      try {
        platform::ml::MLModel::load(repositoryFolder / file, configuration);
      } catch (const std::exception& error) {
        logger().error("Model validation failed: " + label + " - " + error.what());
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const ProgressHandler& progressHandler) {
  const fs::path target = to.value_or(defaultCacheDirectory(version));
  logger().info("Downloading ASR models to: " + target.string());
  const fs::path root = modelsRoot(target);
  const Repo repo = repository(version);
  if (force) {
    // Only the repository folder this call fills is removed: a `to` that names some
    // other folder (the caller's) is never deleted.
    const fs::path repositoryFolder = root / repo.folderName();
    if (fs::exists(repositoryFolder)) fs::remove_all(repositoryFolder);
  } else if (modelsExist(target, version, encoderPrecision)) {
    logger().info("ASR models already present at: " + target.string());
    return target;
  }

  const MLComputeUnits ane = defaultConfiguration().computeUnits;
  // Every model is loaded once after download; the preprocessor of a split front
  // end runs on the CPU.
  const FileNames names = fileNames(version, encoderPrecision);
  std::vector<DownloadSpec> specs;
  if (names.encoder.empty()) {
    specs = {{names.preprocessor, ane}, {names.decoder, ane}, {names.joint, ane}};
  } else {
    specs = {
        {names.preprocessor, MLComputeUnits::cpuOnly}, {names.encoder, ane}, {names.decoder, ane}, {names.joint, ane}};
  }
  const std::optional<std::string> variant =
      version == AsrModelVersion::v3 ? std::optional<std::string>(rawValue(encoderPrecision)) : std::nullopt;
  for (const DownloadSpec& spec : specs) {
    ModelHub::loadModels(repo, {spec.fileName}, root, spec.computeUnits, variant, DownloadConfig::default_(),
                         progressHandler);
  }
  ensureVocabularyDownloaded(version, encoderPrecision, target);
  logger().info("Successfully downloaded ASR models");
  return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision,
                                           const fs::path& targetDir) {
  const std::string fileName = fileNames(version, ParakeetEncoderPrecision::int8).vocabulary;
  const fs::path path = versionFolder(targetDir, version) / fileName;
  if (fs::exists(path)) return;
  logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
  const Repo repo = repository(version);
  const platform::net::URL url = ModelRegistry::resolveModel(repo.remotePath(), fileName);
  const std::string bytes = ModelHub::fetchFile(url, fileName, 4, 1.0);
  fs::create_directories(path.parent_path());
  // Written beside the target and renamed over it, so a reader never sees half a file.
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream)
      throw fs::filesystem_error("Cannot write vocabulary", partial, std::make_error_code(std::errc::io_error));
  }
  fs::rename(partial, path);
  logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

}  // namespace corvane
