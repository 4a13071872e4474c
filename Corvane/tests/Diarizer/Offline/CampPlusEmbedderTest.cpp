/*
 * Runs the CAM++ speaker embedder on two small ONNX graphs whose results can be worked out by
 * hand. The first graph passes the waveform on as features, the second cuts and clips it to 192
 * values, and the embedder scales before them and normalises after them. The remaining tests cover
 * finding the models: the name reported for a missing one, and a download that is reused until it
 * is forced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Speaker/CampPlusEmbedder.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using vesk::testing::logged;
using vesk::testing::OnnxGraph;
using vesk::testing::OnnxTensor;
using vesk::testing::TensorType;

namespace {

// Features are the waveform itself; the embedding is its first 192 values clipped to
// 0 ... 1, so the 16-bit scaling shows after normalisation.
OnnxGraph preprocessorGraph() {
  OnnxGraph graph("campplus-preprocessor");
  graph.input("waveform", TensorType::Float, {1, "n"}).output("features", TensorType::Float, {1, "n"});
  graph.node("Identity", {"waveform"}, {"features"});
  return graph;
}

// Slice takes columns 0 to 191 along axis 1, so a clip needs at least 192 samples to fill the
// declared output. The clips used here have 400 and 200.
OnnxGraph networkGraph() {
  OnnxGraph graph("campplus");
  graph.input("feats", TensorType::Float, {1, "n"})
      .output("embedding", TensorType::Float, {1, 192})
      .initializer(OnnxTensor::int64s("starts", {1}, {0}))
      .initializer(OnnxTensor::int64s("ends", {1}, {192}))
      .initializer(OnnxTensor::int64s("axes", {1}, {1}))
      .initializer(OnnxTensor::floats("low", {}, {0.0f}))
      .initializer(OnnxTensor::floats("high", {}, {1.0f}));
  graph.node("Slice", {"feats", "starts", "ends", "axes"}, {"head"});
  graph.node("Clip", {"head", "low", "high"}, {"embedding"});
  return graph;
}

class CampPlusEmbedderTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // The preprocessor is written compiled and the network as a package, so loading this folder has
  // to handle both forms.
  void writeModels(const fs::path& folder) {
    vesk::testing::writeCompiledModel(folder / "CamPlusPreprocessor.mlmodelc", preprocessorGraph());
    vesk::testing::writeModelPackage(folder / "CamPlusPlus.mlpackage", networkGraph());
  }
};

TEST_F(CampPlusEmbedderTest, EmbedsAClipAsAUnitVectorOfTheNetworksValues) {
  writeModels(dir / "models");
  CampPlusEmbedder embedder(CampPlusModels::load(dir / "models"));  // the network compiled from its package
  std::vector<float> clip(400, 0.0f);
  // Scaled by 32768 these samples become 1 and 2, and both clip to 1. Dividing by the norm √2
  // gives 0.7071 each. Without the scaling nothing would clip, and the ratio 1:2 would give 0.447
  // and 0.894.
  clip[0] = 1.0f / 32768;
  clip[1] = 2.0f / 32768;
  const std::vector<float> embedding = embedder.embed(clip);
  ASSERT_EQ(embedding.size(), 192u);
  EXPECT_NEAR(embedding[0], std::sqrt(0.5f), 1e-6f);  // 1 and 2, clipped to 1 and 1
  EXPECT_NEAR(embedding[1], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0f, 1e-6f);
  // Silence has norm 0, so the vector has to stay zero instead of being divided into NaN.
  EXPECT_EQ(embedder.embed(std::vector<float>(400, 0.0f)), std::vector<float>(192, 0.0f));

  EXPECT_EQ(CampPlusEmbedder::cosine(embedding, {}), 0.0f);
  // The product runs over the shared length and is not normalised: 1·4 + 2·5 = 14, with the 3 left
  // out. That equals the cosine for unit vectors, which embed returns for a clip with signal.
  EXPECT_EQ(CampPlusEmbedder::cosine({1, 2, 3}, {4, 5}), 14.0f);
}

TEST_F(CampPlusEmbedderTest, MissingModelsAreNamed) {
  // The network alone is present, so the error has to name the preprocessor.
  vesk::testing::writeCompiledModel(dir / "models" / "CamPlusPlus.mlmodelc", networkGraph());
  EXPECT_FALSE(CampPlusModels::modelsExist(dir / "models"));
  try {
    CampPlusModels::load(dir / "models");
    FAIL();
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
  }
}

TEST_F(CampPlusEmbedderTest, DownloadsOnceAndAgainOnlyWhenForced) {
  const fs::path source = dir / "source";
  vesk::testing::writeCompiledModel(source / "CamPlusPreprocessor.mlmodelc", preprocessorGraph());
  vesk::testing::writeCompiledModel(source / "CamPlusPlus.mlmodelc", networkGraph());
  vesk::testing::LocalHub hub;
  corvane::testing::serveFolder(hub, "Tindrel/campplus-coreml", source);
  ModelRegistry::setBaseURL(hub.baseURL());
  const fs::path folder = CampPlusModels::download();
  EXPECT_EQ(folder, dir / "Library/Application Support/Corvane/Models/campplus");
  EXPECT_TRUE(CampPlusModels::modelsExist(folder));
  // With the log cleared, an empty request list after the second download proves that nothing was
  // fetched.
  hub.clearRequests();
  EXPECT_EQ(CampPlusModels::download(), folder);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged("CampPlusModels", "CAM++ models already present at: " + folder.string()));
  // A file that the source folder lacks shows whether a forced download replaces the folder or
  // merely writes over it.
  std::ofstream(folder / "stale.txt") << "x";
  CampPlusModels::download(true);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_FALSE(hub.requests().empty());
  EXPECT_EQ(CampPlusEmbedder::load().embed(std::vector<float>(200, 0.5f)).size(), 192u);
}

}  // namespace
