/*
 * Drives the Supertonic-3 downloader, store and manager against a local hub that serves one
 * repository with several estimator variants and a few voices. A manager or store fetches the
 * shared models plus the one variant it was configured for, while voices come one file at a time
 * on request. Request counts and log lines tell a cache hit from a download.
 */
#include <gtest/gtest.h>

#include <string>

#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelStore.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/Supertonic3/Supertonic3StandIns.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"
#include "tests/support/Failure.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace Downloader = Supertonic3ResourceDownloader;
using platform::ml::MLComputeUnits;
using vesk::testing::failure;
using vesk::testing::LocalHub;

const std::string repo = "Tindrel/supertonic-3-coreml";

class Supertonic3DownloadTest : public corvane::testing::TtsHubTest {
 protected:
  Supertonic3DownloadTest() {
    // The hub holds every variant and every voice.
    const fs::path scratch = dir.path() / "scratch";
    // The variants are written into one folder and so form a single repository. The voice list
    // matters: the failure test asks for M5, which is not in it.
    for (const char* variant : {"ane-int4", "dyn-int8"})
      standin::writeSupertonic3Repository(scratch, std::string(variant), standin::supertonic3TestIndexer(),
                                          {"F1", "F2", "M1"});
    // No variant name means the fp16 dynamic estimator, the one whose downloadVariant() is
    // nullopt.
    standin::writeSupertonic3Repository(scratch, std::nullopt, standin::supertonic3TestIndexer());
    corvane::testing::serveFolder(hub, repo, scratch);
  }
  fs::path defaultRepository() const { return dir.path() / ".cache/corvane/Models/supertonic-3"; }
};

TEST_F(Supertonic3DownloadTest, FillsTheDefaultCacheWithOneVariantThenAsksForNothing) {
  // No estimator is named, so the default applies: ane-int4, hence the int4 bundle expected below.
  Supertonic3Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
  manager.initialize();
  EXPECT_TRUE(log.anyContains("Downloading Supertonic-3 CoreML assets from HuggingFace"));
  for (const char* file : {"TextEncoder.mlmodelc/coremldata.bin", "tts.json", "unicode_indexer.json",
                           "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc/model.onnx"})
    EXPECT_TRUE(fs::exists(defaultRepository() / file)) << file;
  // The other estimators stay on the hub, and voices wait until one is asked for.
  EXPECT_FALSE(fs::exists(defaultRepository() / "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"));
  EXPECT_FALSE(fs::exists(defaultRepository() / "VectorEstimator.mlmodelc"));
  EXPECT_FALSE(fs::exists(defaultRepository() / "voice_styles"));
  // The built-in configuration says 44,100, so 8,000 can only have come from the downloaded one.
  EXPECT_EQ(manager.sampleRate(), 8000);

  const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::f2, std::nullopt);
  EXPECT_EQ(style.name, "F2");
  // One request under voice_styles/ in total: loading F2 does not bring the other voices along.
  EXPECT_EQ(fileRequests("voice_styles/"), 1u);
  EXPECT_FALSE(fs::exists(defaultRepository() / "voice_styles/F1.json"));
  const auto result = manager.synthesize("Hello there.", "en", style, 2, 1.0f);
  // The text is spoken between language tags: 4 characters for the opening tag, 12 for the
  // sentence and 5 for the closing tag make 21.
  EXPECT_EQ(standin::decodeSupertonic3Audio(result.samples).size(), 21u);  // "<en>Hello there.</en>"

  hub.clearRequests();
  // The log is emptied too, so the cache messages below must come from the second round.
  log.clear();
  Supertonic3Manager again(std::nullopt, MLComputeUnits::cpuOnly);
  again.initialize();
  EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache at " + defaultRepository().string()));
  EXPECT_EQ(Downloader::downloadVoiceStyle(Supertonic3Voice::f2, std::nullopt),
            defaultRepository() / "voice_styles/F2.json");
  EXPECT_TRUE(log.contains("Supertonic-3 voice F2 found in cache"));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3DownloadTest, APartialCacheFetchesOnlyWhatIsMissing) {
  const fs::path models = dir.path() / "models";
  // Fills the folder completely first, so that the two removals below are the only gaps.
  Downloader::ensureModels(models, "dyn-int8");
  fs::remove_all(models / "supertonic-3" / "Vocoder.mlmodelc");
  // A bundle cut short counts as missing too.
  fs::remove(models / "supertonic-3" / "TextEncoder.mlmodelc" / "model.onnx");
  hub.clearRequests();
  // The store must ask for the variant already on disk, dyn-int8; another one would add an
  // estimator download and upset the counts.
  Supertonic3ModelStore store(models, MLComputeUnits::cpuOnly,
                              Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
  store.loadIfNeeded();
  // The whole Vocoder bundle is gone, so at least one of its files is requested; for TextEncoder
  // the count is exact because it concerns a single file.
  EXPECT_GE(fileRequests("Vocoder.mlmodelc/"), 1u);
  EXPECT_EQ(fileRequests("TextEncoder.mlmodelc/model.onnx"), 1u);
  EXPECT_EQ(fileRequests("DurationPredictor.mlmodelc/"), 0u);
  EXPECT_EQ(fileRequests("VectorEstimator_int8"), 0u);
  EXPECT_NO_THROW(store.vocoder());
}

TEST_F(Supertonic3DownloadTest, FailuresAreReportedAsDownloadFailures) {
  const fs::path models = dir.path() / "models";
  // The hub does not offer M5, and the error arises from checking for the file once the download
  // is over.
  EXPECT_TRUE(failure([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m5, models); }) ==
              "Supertonic3 download failed: voice M5 missing after download");
  hub.script(repo, "voice_styles/F1.json", std::vector(8, LocalHub::Action::statusCode(500)));
  EXPECT_TRUE(failure([&] {
                Downloader::downloadVoiceStyle(Supertonic3Voice::f1, models);
              }).starts_with("Supertonic3 download failed: voice F1: "));
  // Offline mode is set through a static call and is not tied to one object, so it comes after the
  // cases that need the hub to answer.
  ModelHub::setOfflineMode(true);
  const std::string offline = failure([&] { Downloader::ensureModels(models, "ane-int4"); });
  EXPECT_TRUE(offline.starts_with("Supertonic3 download failed: ")) << offline;
  Supertonic3Manager manager(models, MLComputeUnits::cpuOnly);
  // The default manager wants ane-int4 as well, so it meets the same failure and passes the
  // message on unchanged.
  EXPECT_EQ(failure([&] { manager.initialize(); }), offline);
  EXPECT_FALSE(manager.isAvailable());
}

}  // namespace
}  // namespace corvane
