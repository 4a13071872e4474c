#include <gtest/gtest.h>

#include "Corvane/Shared/Download/ModelCache.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"

using namespace corvane;
using namespace corvane::downloadtest;
using vesk::testing::countLinesStartingWith;
namespace fs = std::filesystem;

namespace {

// A bundle compiled for another model runtime: the same folder and description names as
// ours, a binary description, and a large weight file. Made up here, byte for byte.
const std::string binaryDescription("\x08\x05\x12\x0b\x0a\x05input\x1a\x00\xfe\xff", 15);
const std::string largeWeights = payload(1 << 20, 'w');

struct ForeignLayout {
  std::string name;
  Repo repo;
  std::string bundle;       // the bundle the load asks for
  std::string description;  // its description file
  std::map<std::string, std::string> files;
};

const ForeignLayout foreignLayouts[] = {
    {"compiled folder with a binary description",
     Repo::vad,
     vadBundle,
     vadBundle + "/coremldata.bin",
     {{vadBundle + "/coremldata.bin", binaryDescription},
      {vadBundle + "/model.mil", "program(1.0)\n"},
      {vadBundle + "/weights/weight.bin", largeWeights},
      {vadBundle + "/analytics/coremldata.bin", binaryDescription}}},
    {"package whose manifest is JSON of another format",
     Repo::campPlus,
     "CamPlusPlus.mlpackage",
     "CamPlusPlus.mlpackage/Manifest.json",
     {{"CamPlusPlus.mlpackage/Manifest.json", R"({"fileFormatVersion": "1.0.0", "itemInfoEntries": {}})"},
      {"CamPlusPlus.mlpackage/Data/model/weights/weight.bin", largeWeights}}},
};

class ForeignBundleTest : public HubTest {
 protected:
  fs::path models() const { return temp / "Models"; }
  fs::path folder() const { return models() / "silero-vad"; }
};

}  // namespace

TEST_F(ForeignBundleTest, IsRefusedOnceItsDescriptionIsInAndBeforeAnyLargeFile) {
  for (const auto& layout : foreignLayouts) {
    SCOPED_TRACE(layout.name);
    const std::string repository = layout.repo.rawValue();
    for (const auto& [path, content] : layout.files) hub.addFile(repository, path, content);
    hub.addFile(repository, "vocab.json", "[\"a\"]");
    const std::string& description = layout.description;
    const fs::path repositoryFolder = models() / layout.repo.folderName();
    for (int attempt = 1; attempt <= 2; ++attempt) {
      try {
        ModelHub::loadModels(layout.repo, {layout.bundle}, models(), platform::ml::MLComputeUnits::cpuOnly);
        FAIL();
      } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::unsupportedModelFormat);
        EXPECT_EQ(error.path(), repository);
        EXPECT_EQ(error.detail(), description);
        const std::string text = error.what();
        for (const std::string& part :
             {repository + " on " + hub.baseURL(), std::string("in a format this Linux build cannot run"), description,
              std::string("Set REGISTRY_URL to a mirror")})
          EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(countLinesStartingWith("DownloadUtils", "The model repository " + repository), attempt);
      }
      // Only listings and the description went over the wire; nothing of the bundle is
      // left to pass for a cached model, and a second try asks the hub again.
      const auto fetched = hub.requestsFor("/resolve/");
      ASSERT_EQ(fetched.size(), static_cast<size_t>(attempt));
      for (const auto& request : fetched) EXPECT_TRUE(request.path.ends_with(description)) << request.path;
      EXPECT_FALSE(fs::exists(repositoryFolder / layout.bundle));
      EXPECT_EQ(ModelCache::missingModels(repositoryFolder, {layout.bundle}), std::vector<std::string>{layout.bundle});
    }
    hub.clearRequests();
  }
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Deleting cache"), 0);
}

// A whole foreign bundle already in the cache (left by a build that fetched it all) fails
// to load, is purged, and the fresh download stops at its description.
TEST_F(ForeignBundleTest, AForeignBundleInTheCacheIsPurgedAndNamed) {
  for (const auto& [path, content] : foreignLayouts[0].files) {
    hub.addFile(vadRepo, path, content);
    writeFile(folder() / path, content);
  }
  try {
    ModelHub::loadModels(Repo::vad, {vadBundle}, models(), platform::ml::MLComputeUnits::cpuOnly);
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::unsupportedModelFormat);
  }
  EXPECT_EQ(countLinesStartingWith("DownloadUtils", "Deleting cache"), 1);
  EXPECT_FALSE(fs::exists(folder() / vadBundle));
  EXPECT_TRUE(hub.requestsFor("weight.bin").empty());
}

// Our own bundles pass the check and arrive whole, descriptions first.
TEST_F(ForeignBundleTest, BundlesInThisBuildsFormatLoad) {
  for (const auto& [name, bytes] : tinyModelFiles(temp)) hub.addFile(vadRepo, vadBundle + "/" + name, bytes);
  const auto loaded = ModelHub::loadModels(Repo::vad, {vadBundle}, models(), platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(loaded.size(), 1u);
  const auto fetched = hub.requestsFor("/resolve/");
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_TRUE(fetched.front().path.ends_with("/coremldata.bin"));
}
