#include <gtest/gtest.h>

#include <fstream>

#include "Corvane/ASR/Paraformer/ParaformerManager.hpp"
#include "Corvane/ASR/Paraformer/ParaformerModelNames.hpp"
#include "Corvane/ASR/Paraformer/ParaformerModels.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Shared/ModelFolderBundle.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/WaveformRecognizerStandIns.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace standin;
using vesk::testing::logged;

class ParaformerModelsTest : public testing::TemporaryHomeTest {};

// In an array the position is the id. In an object the key is parsed as an integer: "+7" becomes
// 7, while "pad" is no number and its entry is dropped.
TEST_F(ParaformerModelsTest, VocabularyIsAnArrayOrAnObjectOfPieces) {
  const std::vector<std::pair<std::string, std::unordered_map<int64_t, std::string>>> good{
      {R"(["a", "b", "c"])", {{0, "a"}, {1, "b"}, {2, "c"}}},
      {R"({"0": "a", "5": "b", "pad": "c", "+7": "d"})", {{0, "a"}, {5, "b"}, {7, "d"}}},
  };
  for (const auto& [text, pieces] : good) {
    // Opening the file truncates the previous case, and the temporary stream closes it before the
    // vocabulary is read.
    std::ofstream(dir / "vocab.json") << text;
    EXPECT_EQ(ModelFolderBundle::loadVocabulary(dir.path()), pieces) << text;
  }
  // One value that is not a string spoils the whole vocabulary, and bad JSON gives the same
  // message as a wrong top-level type.
  for (const std::string text : {R"({"0": "a", "1": 2})", "42", "not json", R"(["a", 1])"}) {
    std::ofstream(dir / "vocab.json") << text;
    try {
      ModelFolderBundle::loadVocabulary(dir.path());
      ADD_FAILURE() << text;
    } catch (const ASRError& error) {
      EXPECT_STREQ(error.what(), "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    }
  }
  fs::remove(dir / "vocab.json");
  EXPECT_THROW(ModelFolderBundle::loadVocabulary(dir.path()), std::runtime_error);
}

TEST_F(ParaformerModelsTest, PrecisionsAndTheirFiles) {
  EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
  EXPECT_EQ(paraformerPrecisionFromRawValue("fp16"), ParaformerPrecision::fp16);
  EXPECT_EQ(paraformerPrecisionFromRawValue("fp32"), std::nullopt);
  // Only the encoder and decoder names carry the precision; the other three files have no such
  // suffix.
  EXPECT_EQ(ParaformerModels::bundlePlan(ParaformerPrecision::int8).requiredFiles(),
            (NameSet{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
}

TEST_F(ParaformerModelsTest, ModelsLoadCompiledOrFromTheirPackageAndAMissingOneIsNamed) {
  const fs::path folder = writeParaformerBundle(dir / "bundle");
  // The compiled fp16 encoder is replaced by a package of the same model, while the int8 files
  // stay complete.
  fs::remove_all(folder / ModelNames::ParaformerZh::encoderFile);
  vesk::testing::writeModelPackage(folder / "ParaformerEncoder.mlpackage", paraformerEncoderGraph());
  EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
  // The presence check does not accept a package in place of the compiled encoder, although load
  // below does.
  EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
  const auto markers = markerSequence(4000, 32000, 8000);
  EXPECT_EQ(ParaformerManager(ParaformerModels::load(folder)).transcribe(markerAudio(32000, markers)),
            markerText(markers));
  // The logged precision shows that load, given only a folder, used fp16 and so had to go through
  // the package.
  EXPECT_TRUE(logged("ParaformerModels", "Loaded Paraformer (encoder/decoder: fp16, vocab: 110)"));

  fs::remove_all(folder / ModelNames::ParaformerZh::cifAlphasFile);
  try {
    ParaformerModels::load(folder);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    // The message names the model without a file extension.
    EXPECT_STREQ(error.what(), "ASR processing failed: Paraformer model not found: ParaformerCifAlphas");
  }
}

TEST_F(ParaformerModelsTest, DownloadsOnceAndAgainOnlyWhenForcedAndLoadsThroughTheManager) {
  const fs::path source = writeParaformerBundle(dir / "source");
  vesk::testing::LocalHub hub;
  testing::serveFolder(hub, "Tindrel/paraformer-large-zh-coreml", source);
  // The base URL has to be set before the manager loads, since that call does the downloading.
  ModelRegistry::setBaseURL(hub.baseURL());

  const auto manager = ParaformerManager::load(ParaformerPrecision::int8);
  const fs::path folder = dir / "Library/Application Support/Corvane/Models/paraformer-large-zh";
  EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
  const auto markers = markerSequence(4000, 32000, 8000);
  EXPECT_EQ(manager->transcribe(markerAudio(32000, markers)), markerText(markers));

  // Clearing the log first means that the next check counts only the repeated download, which must
  // not contact the hub at all.
  hub.clearRequests();
  EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8), folder);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged("ParaformerModels", "Paraformer models already present at: " + folder.string()));
  // An extra file shows whether a forced download starts from an empty folder: it would survive if
  // files were merely overwritten.
  std::ofstream(folder / "stale.txt") << "x";
  EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8, true), folder);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_FALSE(hub.requests().empty());
  EXPECT_TRUE(logged("ParaformerModels", "Successfully downloaded Paraformer models"));
}

}  // namespace
}  // namespace corvane
