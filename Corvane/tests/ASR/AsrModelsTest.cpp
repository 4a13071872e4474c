/*
 * Checks how AsrModels plans, finds, downloads and loads its model bundles, using small bundles
 * written to temporary folders. The path a caller passes mostly serves to locate its parent: the
 * version's own folder name is looked up beside it, which several tests prove by passing a sibling
 * name. Offline mode, the registry's base address and the environment are process-wide, so tests
 * that change them put them back for those that follow.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The folder v3 files are looked up in, under the parent of the path given to the loader.
const std::string v3Folder = "parakeet-tdt-0.6b-v3";

// Returns the message of an AsrModelsError, or "loaded" when nothing was thrown. Any other
// exception type passes through and fails the calling test.
std::string loadFailure(const fs::path& from) {
  try {
    AsrModels::loadVocabulary(from, AsrModelVersion::v3);
  } catch (const AsrModelsError& error) {
    return error.what();
  }
  return "loaded";
}

// Keeps the hub offline for one scope, including when the scope is left by an exception. The
// destructor sets the mode to false and does not bring back an earlier value, so scopes of this
// type must not be nested.
class OfflineHub {
 public:
  OfflineHub() { ModelHub::setOfflineMode(true); }
  ~OfflineHub() { ModelHub::setOfflineMode(false); }
};

}  // namespace

TEST(AsrModelsTest, ErrorDescriptions) {
  // Each temporary error lives until the comparison is done, so the pointer from `what()` is still
  // valid when it is read.
  EXPECT_STREQ(AsrModelsError::modelNotFound("Decoder.mlmodelc", "/m/x").what(),
               "ASR model 'Decoder.mlmodelc' not found at: /m/x");
  EXPECT_STREQ(AsrModelsError::modelCompilationFailed("bad graph").what(),
               "Failed to compile ASR models: bad graph. Try deleting the models and re-downloading.");
  EXPECT_STREQ(AsrModelsError::loadingFailed("x").what(), "Failed to load ASR models: x");
  EXPECT_STREQ(AsrModelsError::downloadFailed("y").what(), "Failed to download ASR models: y");
}

TEST(AsrModelsTest, BundlePlansOfTheVersions) {
  using platform::ml::MLComputeUnits;
  using Role = AsrModels::Role;
  // v3 with an encoder override: the split front end's preprocessor stays on the CPU.
  const ModelBundlePlan v3 = AsrModels::bundlePlan(AsrModelVersion::v3, ParakeetEncoderPrecision::int4,
                                                   MLComputeUnits::all, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(v3.variant, "int4");
  EXPECT_EQ(v3.file(Role::encoder).path, "EncoderInt4.mlmodelc");
  EXPECT_EQ(v3.file(Role::preprocessor).computeUnits, MLComputeUnits::cpuOnly);
  // The override reaches the encoder alone; the joint below keeps the general compute units.
  EXPECT_EQ(v3.file(Role::encoder).computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(v3.file(Role::joint).computeUnits, MLComputeUnits::all);
  EXPECT_EQ(v3.requiredFiles(), ModelNames::ASR::requiredModelsV3(ParakeetEncoderPrecision::int4));

  // The fused front end: no encoder, the override ignored, an optional CTC head.
  const ModelBundlePlan fused = AsrModels::bundlePlan(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int4,
                                                      MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuOnly);
  // The precision selects an encoder file, so a plan without an encoder has no variant even though
  // int4 was passed.
  EXPECT_FALSE(fused.variant);
  EXPECT_THROW(fused.file(Role::encoder), std::out_of_range);
  // Unlike in v3, the preprocessor here follows the general compute units. The cpuOnly override is
  // passed so that a plan that wrongly applied it would show.
  EXPECT_EQ(fused.file(Role::preprocessor).computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  // The CTC head may come from a second repository, and being optional it must not appear among
  // the required files, or a bundle without it would count as incomplete.
  EXPECT_EQ(fused.file(Role::ctcHead).fallbackRepository, Repo::parakeetCtc110m);
  EXPECT_FALSE(fused.requiredFiles().contains("CtcHead.mlmodelc"));

  const ModelBundlePlan ja = AsrModels::bundlePlan(AsrModelVersion::tdtJa);
  // The Japanese version differs from v3 in its vocabulary file name, and so in what a presence
  // check looks for.
  EXPECT_EQ(ja.file(Role::vocabulary).path, "vocab.json");
  EXPECT_EQ(ja.folder("/m"), fs::path("/m/parakeet-ja"));
  for (AsrModelVersion version :
       {AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
    EXPECT_NO_THROW(AsrModels::bundlePlan(version).validate());
  }
}

TEST(AsrModelsTest, VocabularyFormats) {
  vesk::testing::TempDir dir;
  const fs::path from = dir / "anything";  // only its parent counts
  const fs::path file = dir / v3Folder / "parakeet_vocab.json";
  // The message names the resolved path in the v3 folder, not the `anything` path that was passed
  // in.
  EXPECT_EQ(loadFailure(from), "ASR model 'parakeet_vocab.json' not found at: " + file.string());

  // In an array, the position is the token id. The raw string leaves the escape for the JSON
  // parser, while the expected value has it resolved by the compiler, so both must end up as the
  // same character.
  vesk::testing::writeTextFile(file, R"(["\u2581a", "b"])");
  EXPECT_EQ(AsrModels::loadVocabulary(from, AsrModelVersion::v3), (AsrVocabulary{{0, "\u2581a"}, {1, "b"}}));
  // In an object the keys are the ids: "3" and "+4" parse as 3 and 4, and the entry under "five"
  // is skipped without an error.
  vesk::testing::writeTextFile(file, R"({"3": "x", "+4": "y", "five": "z"})");
  EXPECT_EQ(AsrModels::loadVocabulary(from, AsrModelVersion::v3), (AsrVocabulary{{3, "x"}, {4, "y"}}));
  vesk::testing::writeTextFile(file, "[]");
  // An empty array is a valid vocabulary with no entries, not a format error.
  EXPECT_TRUE(AsrModels::loadVocabulary(from, AsrModelVersion::v3).empty());

  // A value that is not a string rejects the whole file, even under a key that would otherwise
  // just be skipped.
  vesk::testing::writeTextFile(file, R"({"x": 3})");
  EXPECT_EQ(loadFailure(from), "Failed to load ASR models: Vocabulary file has unexpected format");
  vesk::testing::writeTextFile(file, R"(["a", 2])");
  EXPECT_EQ(loadFailure(from), "Failed to load ASR models: Vocabulary file has unexpected format");
  // Text that is not JSON has its own message, distinct from JSON of the wrong shape.
  vesk::testing::writeTextFile(file, "{not json");
  EXPECT_EQ(loadFailure(from), "Failed to load ASR models: Vocabulary parsing failed");

  // The same `from` now leads to another folder and file name, because both depend on the version.
  vesk::testing::writeTextFile(dir / "parakeet-ja" / "vocab.json", R"(["j"])");
  EXPECT_EQ(AsrModels::loadVocabulary(from, AsrModelVersion::tdtJa).at(0), "j");
}

TEST(AsrModelsTest, PresenceChecks) {
  vesk::testing::TempDir dir;
  standin::writeV3Bundle(dir / v3Folder, standin::wordPieces(10));
  EXPECT_TRUE(AsrModels::modelsExist(dir / v3Folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  // `sibling` does not exist; the check succeeds because the v3 folder lies beside it.
  EXPECT_TRUE(AsrModels::modelsExist(dir / "sibling", AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
  // The bundle written above holds the int8 encoder, so asking for int4 finds its encoder file
  // missing.
  EXPECT_FALSE(AsrModels::modelsExist(dir / v3Folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
  EXPECT_TRUE(AsrModels::modelsExist(dir / "no-known-name"));  // inferred as v3
  // The name is matched regardless of case and selects the Japanese version, which has no folder
  // here. Had it not been recognised, v3 would have been inferred and the result would be true.
  EXPECT_FALSE(AsrModels::modelsExist(dir / "PARAKEET-JA"));
  fs::remove(dir / v3Folder / "parakeet_vocab.json");
  // The vocabulary counts towards presence just as the models do.
  EXPECT_FALSE(AsrModels::modelsExist(dir / v3Folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

TEST(AsrModelsTest, LoadAndTranscribeAFileEndToEnd) {
  vesk::testing::TempDir dir;
  standin::writeV3Bundle(dir / v3Folder, standin::wordPieces(20));
  OfflineHub offline;  // everything is in the cache: nothing may be fetched
  // Without force, a complete folder is returned as it is, which is the only way this call can
  // succeed offline.
  const fs::path folder = AsrModels::download(dir / v3Folder, false, AsrModelVersion::v3);
  EXPECT_EQ(folder, dir / v3Folder);
  AsrModels models = AsrModels::load(folder);
  EXPECT_EQ(models.version, AsrModelVersion::v3);
  EXPECT_TRUE(models.encoder && models.preprocessor && models.decoder && models.joint);
  EXPECT_FALSE(models.ctcHead);
  EXPECT_EQ(models.vocabulary.size(), 20u);
  EXPECT_EQ(models.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

  AsrManager manager(ASRConfig::default_());
  manager.loadModels(models);
  std::vector<float> samples(3 * 16000, 0.0f);
  // Each pair is a frame and a token id, written into 3 s of silence: token 7 in frame 5, then 3
  // and 11. That order gives the text "w7 w3 w11".
  standin::writeMarkers(samples, {{5, 7}, {12, 3}, {20, 11}});
  standin::writeWav(dir / "speech.wav", samples);
  // The layer count is read after loading because it depends on the version of the loaded models.
  TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
  ASRResult result = manager.transcribe(dir / "speech.wav", state);
  EXPECT_EQ(result.text, "w7 w3 w11");
  EXPECT_DOUBLE_EQ(result.duration, 3.0);
}

TEST(AsrModelsTest, LoadReportsMissingModels) {
  vesk::testing::TempDir dir;
  standin::writeV3Bundle(dir / v3Folder, standin::wordPieces(5));
  fs::remove_all(dir / v3Folder / "JointDecisionv3.mlmodelc");
  OfflineHub offline;  // the hub may not fetch the missing joint, so the load fails
  try {
    // The failure arrives as the hub's DownloadError, not wrapped in an AsrModelsError, and its
    // message has to name the missing file.
    AsrModels::load(dir / v3Folder);
    ADD_FAILURE() << "loaded without its joint model";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
    EXPECT_NE(std::string(error.what()).find("JointDecisionv3.mlmodelc"), std::string::npos) << error.what();
  }
}

TEST(AsrModelsTest, ForcedDownloadDeletesOnlyTheRepositoryFolder) {
  vesk::testing::TempDir dir;
  standin::writeV3Bundle(dir / v3Folder, standin::wordPieces(5));
  vesk::testing::writeTextFile(dir / "my-notes" / "keep.txt", "mine");
  // Being offline makes the refill fail, so the deletion that precedes it stays visible in the
  // checks below.
  OfflineHub offline;
  // `to` names the caller's folder, not the version's: a forced download empties the
  // version's folder it refills, and leaves the caller's folder alone.
  try {
    AsrModels::download(dir / "my-notes", true, AsrModelVersion::v3);
    ADD_FAILURE() << "downloaded while offline";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
  }
  EXPECT_TRUE(fs::exists(dir / "my-notes" / "keep.txt"));
  // The old bundle is gone although the download failed: a forced download deletes first and does
  // not restore.
  EXPECT_FALSE(fs::exists(dir / v3Folder));
}

TEST(AsrModelsTest, MissingVocabularyIsFetchedDirectly) {
  vesk::testing::TempDir dir;
  standin::writeV3Bundle(dir / v3Folder, standin::wordPieces(5));
  fs::remove(dir / v3Folder / "parakeet_vocab.json");
  vesk::testing::LocalHub hub;
  // This is not valid JSON, which does not matter here: the download only has to store the bytes,
  // and the test compares them without loading the vocabulary.
  const std::string vocabulary(1023, 'x');
  hub.addFile(Repo(Repo::parakeetV3).remotePath(), "parakeet_vocab.json", vocabulary);
  // The base address is shared by the whole process, so it is saved here and put back once the
  // download is done.
  const std::string previousBase = ModelRegistry::baseURL();
  ModelRegistry::setBaseURL(hub.baseURL());
  ::testing::internal::CaptureStderr();
  // Force is false and the models are present; the missing vocabulary alone is enough to cause a
  // fetch.
  EXPECT_EQ(AsrModels::download(dir / v3Folder, false, AsrModelVersion::v3), dir / v3Folder);
  ::testing::internal::GetCapturedStderr();
  ModelRegistry::setBaseURL(previousBase);
  std::ifstream file(dir / v3Folder / "parakeet_vocab.json");
  std::string fetched((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fetched, vocabulary);
}

TEST(AsrModelsTest, Configurations) {
  // With CI set, the CPU-only configuration is expected. The variable belongs to the process and
  // has to be removed again before the next configuration is requested, which expects the Neural
  // Engine.
  setenv("CI", "", 1);
  auto ci = AsrModels::optimizedConfiguration(false);
  EXPECT_EQ(ci.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_FALSE(ci.allowLowPrecisionAccumulationOnGPU);
  unsetenv("CI");
  EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(AsrModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
  EXPECT_EQ(AsrModels::requiredModelNames().size(), 4u);
}
