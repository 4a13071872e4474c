// Both detectors fetch their models from the hub (a local one here) into the models
// folder under the home directory on first use, and load them from there afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Corvane/VAD/FsmnVadManager.hpp"
#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "Corvane/tests/VAD/FsmnStandIns.hpp"
#include "Corvane/tests/VAD/VadStandIn.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class VadDownloadTest : public downloadtest::HubTest {
 protected:
  // Points HOME into the test's temporary folder, so that downloads never land in the user's real
  // models folder. The old value is copied into a string first, because the pointer from getenv
  // may not survive setenv.
  void SetUp() override {
    HubTest::SetUp();
    const char* home = std::getenv("HOME");
    savedHome_ = home ? home : "";
    setenv("HOME", (temp / "home").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    HubTest::TearDown();
  }
  // Serves every file under `folder` as the repository's own.
  void publish(const std::string& repository, const fs::path& folder) {
    // Paths are published relative to the folder, with forward slashes, so a model's file is
    // served as "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx" whatever the temporary
    // folder is called.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file())
        hub.addFile(repository, fs::relative(entry.path(), folder).generic_string(),
                    downloadtest::readFile(entry.path()));
  }
  // Must match where the detectors place their models under HOME; the tests look here for what was
  // downloaded.
  fs::path modelsRoot() const { return temp / "home" / "Library" / "Application Support" / "Corvane" / "Models"; }

  std::string savedHome_;
};

TEST_F(VadDownloadTest, SileroDetectorDownloadsItsModelOnFirstUse) {
  standin::writeVadStandIn(temp / "published" / "silero-vad-unified-256ms-v6.2.1.mlmodelc");
  publish("Tindrel/silero-vad-coreml", temp / "published");
  VadManager vad;
  EXPECT_FLOAT_EQ(vad.processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);
  EXPECT_TRUE(fs::exists(modelsRoot() / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.onnx"));
}

TEST_F(VadDownloadTest, FsmnModelsAreDownloadedOnceAndAgainWhenForced) {
  standin::writeFsmnStandIns(temp / "published");
  publish("Tindrel/fsmn-vad-coreml", temp / "published");
  const auto manager = FsmnVadManager::load();
  EXPECT_EQ(manager->detect(standin::framesAudio({{15, 0.1f}})), (std::vector<FsmnVadSegment>{{0, 150}}));
  const fs::path repository = modelsRoot() / "fsmn-vad";
  EXPECT_TRUE(FsmnVadModels::modelsExist(repository));

  // The count of file requests after the first load is the baseline. A plain download finds the
  // models present and adds none; a forced one fetches each file again, which doubles it.
  const auto fetched = hub.requestsFor("/resolve/").size();
  EXPECT_EQ(FsmnVadModels::download(), repository);
  EXPECT_EQ(hub.requestsFor("/resolve/").size(), fetched);

  // A file that the hub does not serve shows whether a forced download clears the old folder or
  // merely writes over it.
  downloadtest::writeFile(repository / "stray.txt", "left behind");
  EXPECT_EQ(FsmnVadModels::download(true), repository);
  EXPECT_EQ(hub.requestsFor("/resolve/").size(), 2 * fetched);
  EXPECT_FALSE(fs::exists(repository / "stray.txt"));
  EXPECT_TRUE(FsmnVadModels::modelsExist(repository));
}

}  // namespace
}  // namespace corvane
