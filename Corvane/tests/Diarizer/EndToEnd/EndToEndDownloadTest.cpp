// The end-to-end diarizers fetch their bundles from the hub (a local one here) into the
// models folder they are given, and load them from there afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "Corvane/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Corvane/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModels.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "Corvane/tests/support/EndToEndStandIns.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace e2e = corvane::standin::endtoend;

// Adds bundle publishing to the hub fixture, so a test can offer a model folder under the same
// paths that a loader will ask for.
class EndToEndDownloadTest : public downloadtest::HubTest {
 protected:
  // Serves every file under `folder` at `prefix` in the repository.
  void publish(const std::string& repository, const std::string& prefix, const fs::path& folder) {
    // The walk goes into subfolders because a bundle is a directory. Repository paths need forward
    // slashes, hence generic_string.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file())
        hub.addFile(repository, prefix + "/" + fs::relative(entry.path(), folder).generic_string(),
                    downloadtest::readFile(entry.path()));
  }
};

TEST_F(EndToEndDownloadTest, SortformerBundlesComeFromTheHubOnce) {
  const SortformerConfig config = SortformerConfig::default_();
  const fs::path compiled =
      platform::ml::MLModel::compileModel(e2e::writeSortformerModel(temp / "streaming.mlpackage", config));
  publish("Tindrel/diar-streaming-sortformer-coreml", "v3/fp16/Sortformer_v2.1.mlmodelc", compiled);
  e2e::writeOfflineSortformerModel(temp / "offline.mlmodelc");
  publish("Tindrel/diar-streaming-sortformer-coreml", "v3/fp16/SortformerOffline_v2.1.mlmodelc",
          temp / "offline.mlmodelc");
  // The hub was given the files' contents, so the compiled folder can go; the load below then has
  // to get its model by download.
  fs::remove_all(compiled.parent_path());

  const fs::path root = temp / "models";
  const SortformerModels models =
      SortformerModels::loadFromHuggingFace(config, root, platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
  // The repository's own path is kept below the "sortformer" folder of the models root.
  EXPECT_TRUE(fs::exists(root / "sortformer" / "v3/fp16/Sortformer_v2.1.mlmodelc" / "coremldata.bin"));
  const auto offline = OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig::offlineV2_1(), root,
                                                                    platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(offline.run(std::vector<float>(128 * 8, -16.6f), 8).size(), 384u * 4);

  // Counted after both bundles have arrived. A second load of the streaming bundle must leave the
  // number unchanged, which shows that it was read from disk.
  const auto fetched = hub.requestsFor("/resolve/").size();
  SortformerModels::loadFromHuggingFace(config, root, platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(hub.requestsFor("/resolve/").size(), fetched);
}

TEST_F(EndToEndDownloadTest, AnLseendBundleIsFetchedWhenTheCacheLacksIt) {
  const auto metadata = e2e::lseendMetadata();
  e2e::writeLseendModel(temp / "published.mlmodelc", metadata);
  // The path spells out variant and step size; the loader has to build the same one from
  // Variant::ami and StepSize::step100ms.
  publish("Tindrel/ls-eend-coreml", "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc", temp / "published.mlmodelc");
  const fs::path root = temp / "models";
  using ModelNames::LSEEND::StepSize;
  using ModelNames::LSEEND::Variant;
  const auto model = LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, root);
  // Equal metadata shows that the loaded model is the published one.
  EXPECT_EQ(model->metadata(), metadata);
  // The cache has a folder for the variant, and the full repository path is repeated beneath it.
  EXPECT_TRUE(fs::exists(root / "ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/model.onnx"));

  // In the cache: neither fetched nor logged again.
  const auto fetched = hub.requestsFor("/resolve/").size();
  // Capture starts only after the first load, so lines logged during the download do not count;
  // the cached load has to stay silent.
  vesk::testing::LogCapture quiet("LS-EEND Model");
  LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, root);
  EXPECT_EQ(hub.requestsFor("/resolve/").size(), fetched);
  EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
}  // namespace corvane
