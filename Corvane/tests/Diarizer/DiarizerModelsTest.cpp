#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/support/DiarizerStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;
namespace standins = corvane::standin::diarizer;

namespace {

class DiarizerModelsTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // The hub serves the stand-in models as the diarizer repository.
  void serveStandIns(vesk::testing::LocalHub& hub) {
    const fs::path source = dir / "source";
    standins::writeModels(source);
    corvane::testing::serveFolder(hub, Repo(Repo::diarizer).remotePath(), source);
    // Downloads go to the hub only from here on, so this has to run before the first download().
    ModelRegistry::setBaseURL(hub.baseURL());
  }
};

TEST_F(DiarizerModelsTest, DownloadsIntoTheDefaultFolderOnceThenLoadsFromTheCache) {
  vesk::testing::LocalHub hub;
  serveStandIns(hub);
  const DiarizerModels models = DiarizerModels::download();
  const fs::path folder = dir / "Library/Application Support/Corvane/Models/speaker-diarization";
  EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), folder);
  EXPECT_TRUE(fs::exists(folder / "pyannote_segmentation.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc/coremldata.bin"));
  ASSERT_TRUE(models.segmentationModel);
  ASSERT_TRUE(models.embeddingModel);
  // One feature name from each model shows that the two were not stored in each other's place.
  EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
  EXPECT_TRUE(models.embeddingModel->modelDescription().inputDescriptionsByName.contains("mask"));
  EXPECT_GE(models.compilationDuration, 0);

  // Clearing first limits the final check to the two calls below: any request recorded after this
  // point would mean the cache was bypassed. The download above must already have filled the
  // folder, since offline mode forbids fetching.
  hub.clearRequests();
  ModelHub::setOfflineMode(true);
  EXPECT_TRUE(DiarizerModels::load().segmentationModel);
  EXPECT_TRUE(DiarizerModels::downloadIfNeeded().embeddingModel);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DiarizerModelsTest, AGivenDirectoryStandsForTheCacheFolderBesideIt) {
  // The hub works on "speaker-diarization" inside the given directory's parent.
  standins::writeModels(dir / "models" / "speaker-diarization");
  ModelHub::setOfflineMode(true);
  const DiarizerModels models = DiarizerModels::download(dir / "models" / "anything");
  EXPECT_TRUE(models.segmentationModel);
  EXPECT_FALSE(fs::exists(dir / "models" / "anything"));

  // Nothing cached there and no way to fetch it: the hub's error.
  EXPECT_THROW(DiarizerModels::download(dir / "empty" / "speaker-diarization"), DownloadError);
}

TEST_F(DiarizerModelsTest, LocalModelsAndConfiguration) {
  // These go straight into the directory, without a cache folder, because this overload of load
  // takes the path of each model.
  standins::writeModels(dir.path());
  const auto models = DiarizerModels::load(dir / "pyannote_segmentation.mlmodelc", dir / "wespeaker_v2.mlmodelc");
  EXPECT_TRUE(models.segmentationModel && models.embeddingModel);
  // An absent file surfaces as the platform's own error, while a model that opens but has the
  // wrong features gives a DownloadError below.
  EXPECT_THROW(DiarizerModels::load(dir / "missing.mlmodelc", dir / "wespeaker_v2.mlmodelc"),
               platform::ml::MLModelError);
  // Swapped, each model fails the other's contract: the load names what it lacks.
  try {
    DiarizerModels::load(dir / "wespeaker_v2.mlmodelc", dir / "pyannote_segmentation.mlmodelc");
    FAIL() << "swapped models must be refused";
  } catch (const DownloadError& error) {
    // The first argument is held to the segmentation contract, which needs "audio", so the message
    // names the embedding model passed in that position.
    EXPECT_NE(std::string(error.what()).find("The model wespeaker_v2.mlmodelc does not fit"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("it has no input \"audio\""), std::string::npos);
  }

  // An empty value still counts as set: the presence of CI selects the units, not its content.
  setenv("CI", "", 1);
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  unsetenv("CI");
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
  EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);

  EXPECT_EQ(DiarizerModels::requiredModelNames(), (NameSet{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
  EXPECT_NO_THROW(DiarizerModels::bundlePlan().validate());
}

}  // namespace
