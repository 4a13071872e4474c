#include <gtest/gtest.h>

#include <string>

#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"
#include "Corvane/TTS/Oskel/OskelResourceDownloader.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/Oskel/OskelStandIns.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const std::string oskelHubRepository = "Tindrel/oskel-v2-coreml";

class OskelDownloadTest : public testing::TtsHubTest {
 protected:
  OskelDownloadTest() {
    // The hub holds both variants.
    for (const OskelVariant variant : OskelVariant::allCases())
      standin::writeOskelRepository(dir.path() / "hub" / variant.subdirectory(), variant);
    testing::serveFolder(hub, oskelHubRepository, dir.path() / "hub");
  }
};

TEST_F(OskelDownloadTest, FillsTheDefaultCacheWithOneVariantThenAsksForNothing) {
  const fs::path nano = dir.path() / ".cache/corvane/Models/oskel-v2-coreml/nano";
  OskelModelStore store(OskelVariant::nano, std::nullopt, MLComputeUnits::cpuOnly);
  store.loadIfNeeded();
  EXPECT_TRUE(log.anyContains("Downloading Oskel nano CoreML models from HuggingFace"));
  EXPECT_TRUE(log.contains("Oskel nano encoder loaded from " + nano.string()));
  for (const char* file : {"encoder.mlmodelc/model.onnx", "synthesizer_f2048.mlmodelc/coremldata.bin"})
    EXPECT_TRUE(fs::exists(nano / file)) << file;
  // The hub offers micro as well, so a zero count shows that the download picks files by variant.
  EXPECT_EQ(fileRequests("micro/"), 0u);
  EXPECT_EQ(store.synthesizer(700).bucket, 768);

  // Both records are emptied so that the checks below see the second call alone.
  hub.clearRequests();
  log.clear();
  EXPECT_EQ(OskelResourceDownloader::ensureModels(OskelVariant::nano, std::nullopt), nano);
  EXPECT_TRUE(log.contains("Oskel nano models found in cache at " + nano.string()));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(OskelDownloadTest, OneMissingFileFetchesTheRepositoryIntoTheCallersFolder) {
  const fs::path models = dir.path() / "models";
  const fs::path micro = OskelResourceDownloader::ensureModels(OskelVariant::micro, models);
  EXPECT_EQ(micro, models / "oskel-v2-coreml/micro");
  // With one bucket gone the cached set is incomplete, so the next load goes back to the hub, yet
  // it requests no encoder file because that folder is still there.
  fs::remove_all(micro / "synthesizer_f384.mlmodelc");
  hub.clearRequests();
  OskelModelStore store(OskelVariant::micro, models, MLComputeUnits::cpuOnly);
  store.loadIfNeeded();
  EXPECT_GE(fileRequests("micro/synthesizer_f384.mlmodelc/"), 1u);
  EXPECT_EQ(fileRequests("micro/encoder.mlmodelc/"), 0u);
  EXPECT_EQ(store.synthesizer(300).bucket, 384);
  EXPECT_FALSE(fs::exists(dir.path() / ".cache/corvane/Models/oskel-v2-coreml"));
}

TEST_F(OskelDownloadTest, AFailedDownloadIsReportedAndLeavesTheStoreEmpty) {
  ModelHub::setOfflineMode(true);
  OskelModelStore store(OskelVariant::micro, dir.path() / "models", MLComputeUnits::cpuOnly);
  // Stays empty if nothing is thrown, which makes the prefix check below fail too.
  std::string message;
  try {
    store.loadIfNeeded();
  } catch (const OskelError& error) {
    EXPECT_EQ(error.kind(), OskelErrorKind::downloadFailed);
    message = error.what();
  }
  EXPECT_TRUE(message.starts_with("Oskel model download failed: ")) << message;
  EXPECT_THROW(store.encoder(), OskelError);

  ModelHub::setOfflineMode(false);
  // The same store is loaded again: a failed attempt must not block a later one.
  store.loadIfNeeded();
  EXPECT_NO_THROW(store.encoder());
}

}  // namespace
}  // namespace corvane
