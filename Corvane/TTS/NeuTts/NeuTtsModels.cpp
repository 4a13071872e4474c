#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"

#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("NeuTtsModels");
  return instance;
}

std::string referencePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

fs::path defaultCacheRoot() {
  const fs::path root = TtsCacheDirectory::ensure() / "Models";
  fs::create_directories(root);
  return root;
}

bool allAssetsPresent(const fs::path& repoDir) {
  std::vector<std::string> required(ModelNames::NeuTts::requiredModels().begin(),
                                    ModelNames::NeuTts::requiredModels().end());
  required.push_back(ModelNames::NeuTts::tokenizerFile);
  for (const std::string_view speaker : NeuTtsConstants::speakers) required.push_back(referencePath(speaker));
  for (const std::string& path : required) {
    std::error_code error;
    if (!fs::exists(repoDir / path, error)) return false;
  }
  return true;
}

// Each missing reference in one GET from the hub, written whole or not at all.
void ensureSpeakerReferences(const fs::path& repoDir) {
  fs::create_directories(repoDir / "samples");
  for (const std::string_view speaker : NeuTtsConstants::speakers) {
    const std::string path = referencePath(speaker);
    if (fs::exists(repoDir / path)) continue;
    const platform::net::URL location = ModelRegistry::resolveModel(Repo::neuTts.remotePath(), path);
    const std::string bytes = AssetDownloader::fetchData(location, "neutts " + path, HFClient::session(), logger());
    AssetDownloader::defaultDataWriter()(bytes, repoDir / path);
  }
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& bundle, platform::ml::MLComputeUnits units) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return platform::ml::MLModel::load(bundle, configuration);
}

}  // namespace

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                NeuTtsCacheShape cacheShape) {
  const fs::path root = directory ? *directory : defaultCacheRoot();
  const fs::path repoDir = root / Repo::neuTts.folderName();
  if (allAssetsPresent(repoDir)) {
    logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  } else {
    logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
    ensureSpeakerReferences(repoDir);
  }
  using platform::ml::MLComputeUnits;
  NeuTtsModels models;
  models.prefill = loadModel(repoDir / ModelNames::NeuTts::prefillFile, MLComputeUnits::all);
  models.decode = loadModel(repoDir / ModelNames::NeuTts::decodeFile, MLComputeUnits::cpuAndGPU);
  models.codec = loadModel(repoDir / ModelNames::NeuTts::codecFile, MLComputeUnits::cpuAndNeuralEngine);
  models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
  models.repoDir = repoDir;
  models.cacheShape = cacheShape;
  return models;
}

}  // namespace corvane
