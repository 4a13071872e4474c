#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsManager.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModelNames.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/TTS/NeuTts/NeuTtsTestSupport.hpp"
#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "platform/ml/MLModelError.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using neuttstest::failure;

const std::string repository = "Tindrel/neutts-2e-coreml";

// A hub that serves the stand-in repository, every file but `withheld`.
class NeuTtsModelsTest : public testing::TemporaryHomeTest {
 protected:
  // Writes a complete set of assets, then registers each file under its path relative to that
  // folder. Entries in withheld must be written the same way, with forward slashes, as in
  // "samples/dev.json".
  void serve(const std::set<std::string>& withheld = {}) {
    const fs::path source = standin::writeNeuTtsAssets(dir.path() / "hub-source");
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      // Model bundles are folders, and the recursive walk also returns the folders themselves;
      // only their files can be served.
      if (!entry.is_regular_file()) continue;
      const std::string path = fs::relative(entry.path(), source).generic_string();
      if (withheld.contains(path)) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      // Reads the raw bytes, including white space; the empty braces stand for the end of the
      // stream.
      hub.addFile(repository, path, std::string(std::istreambuf_iterator<char>(file), {}));
    }
    // Sends the downloads of the whole process to the local hub, not just those of one object.
    ModelRegistry::setBaseURL(hub.baseURL());
  }
  fs::path models() const { return dir.path() / "models"; }

  vesk::testing::LocalHub hub;
};

TEST_F(NeuTtsModelsTest, DownloadsWhatIsMissingAndLoadsFromTheCacheAfterwards) {
  serve();
  // One reference already there: the download fills in the rest around it.
  standin::writeNeuTtsReference(models() / "neutts-2e" / "samples" / "ben.json", {1, 2, 3}, "Kept.");
  std::vector<double> progress;
  const NeuTtsModels loaded = NeuTtsModels::load(
      models(), [&](const DownloadProgress& report) { progress.push_back(report.fractionCompleted); },
      standin::neuTtsStandInShape());
  EXPECT_TRUE(log.anyContains("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
  EXPECT_FALSE(progress.empty());
  EXPECT_EQ(loaded.repoDir, models() / "neutts-2e");
  for (const std::string_view speaker : NeuTtsConstants::speakers)
    EXPECT_TRUE(fs::exists(loaded.repoDir / "samples" / (std::string(speaker) + ".json"))) << speaker;
  // The hub has its own ben.json, so finding "Kept." shows that the file already in the cache was
  // not overwritten.
  EXPECT_EQ(NeuTtsPrompt::SpeakerReference::read(loaded.repoDir / "samples/ben.json").text, "Kept.");
  // A top-k of 1 leaves one token to choose from at each step, so the count does not depend on the
  // seed.
  EXPECT_EQ(NeuTtsSynthesizer(loaded).synthesize("hello", "ava", "neutral", 1.0f, 1, 1).codeCount,
            7);  // "Hi", ".", " hello" and two markers

  // Clears what the first load left behind, so the checks below speak only of the second one,
  // which must not contact the hub at all.
  hub.clearRequests();
  log.clear();
  NeuTtsModels::load(models(), {}, standin::neuTtsStandInShape());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log.anyContains("NeuTTS-2E assets found in cache at " + (models() / "neutts-2e").string()));
}

TEST_F(NeuTtsModelsTest, AReferenceTheHubLacksFailsTheLoadUntilItIsThere) {
  serve({"samples/dev.json"});
  NeuTtsManager manager(standin::neuTtsStandInShape());
  const std::string refused = "Unexpected response (status 404) while downloading neutts samples/dev.json";
  EXPECT_EQ(failure([&] { manager.initialize(); }), refused);
  const fs::path samples = TtsCacheDirectory::ensure() / "Models" / "neutts-2e" / "samples";
  // Files fetched before the failure stay in the cache.
  EXPECT_TRUE(fs::exists(samples / "clara.json"));
  // A second try loads again, and fails again, rather than reporting success.
  EXPECT_EQ(failure([&] { manager.initialize(); }), refused);
  EXPECT_FALSE(log.anyContains("NeuTTS-2E models ready"));

  // Written outside the cache folder, so the manager can get it only by downloading it from the
  // hub.
  standin::writeNeuTtsReference(dir.path() / "dev.json", {9}, "Hi.");
  std::ifstream file(dir.path() / "dev.json");
  hub.addFile(repository, "samples/dev.json", std::string(std::istreambuf_iterator<char>(file), {}));
  // The same manager that failed twice now succeeds, so a failed load must leave nothing behind
  // that blocks the next.
  manager.initialize();
  EXPECT_TRUE(log.anyContains("NeuTTS-2E models ready"));
  EXPECT_EQ(manager.synthesize("hello", "dev", "neutral", 1.0f, 1, 1).sampleRate, 24000);
}

TEST_F(NeuTtsModelsTest, AnEmptyBundleCountsAsPresentAndFailsWhenLoaded) {
  const fs::path folder = standin::writeNeuTtsAssets(models() / "neutts-2e");
  // Replaces the codec bundle with an empty folder. The check for missing assets looks only at
  // whether the bundle exists, so nothing is downloaded and the error comes from loading the
  // model.
  fs::remove_all(folder / ModelNames::NeuTts::codecFile);
  fs::create_directories(folder / ModelNames::NeuTts::codecFile);
  EXPECT_THROW(NeuTtsModels::load(models(), {}, standin::neuTtsStandInShape()), platform::ml::MLModelError);
  EXPECT_TRUE(log.anyContains("NeuTTS-2E assets found in cache at "));
}

TEST_F(NeuTtsModelsTest, AModelThatDoesNotFitTheSynthesizerFailsTheLoad) {
  standin::writeNeuTtsAssets(models() / "neutts-2e");
  // Caches of three layers, where the stand-in decode model keeps two.
  NeuTtsCacheShape threeLayers = standin::neuTtsStandInShape();
  // Layers are counted from 0, so two layers have states numbered 0 and 1, and the third asks for
  // kv_k_2, the state named in the error.
  threeLayers.layerCount = 3;
  EXPECT_EQ(failure([&] { NeuTtsModels::load(models(), {}, threeLayers); }),
            "The model LM-Decode-M2048-fp16-stateful.mlmodelc does not fit what this build feeds it and reads from "
            "it: it has no state \"kv_k_2\" (Float16) (each model's tensors: docs/model-bundles.md).");
}

}  // namespace
}  // namespace corvane
