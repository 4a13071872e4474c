/*
 * Exercises `CtcModels` from download to loaded vocabulary, with the default cache resolving
 * inside the fixture's own `dir`. Tests that download set up a local hub first, then check both
 * the returned folder and what is on disk. The others write a bundle or a bare `vocab.json` by
 * hand and load that, which also shows which folder each loader reads from. Failures are told
 * apart by exception type and message text, so rewording an error breaks these tests.
 */
#include <fstream>

#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/tests/Vocabulary/VocabularyTestSupport.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using corvane::testing::VocabularyTest;
using vesk::testing::logged;

namespace {

const std::string cacheFolder = "Library/Application Support/Corvane/Models/parakeet-ctc-110m-coreml";

// Parent folders are created first because an output stream does not create them. The temporary
// stream closes at the end of its statement, so the text is on disk before the caller reads it
// back.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Folds both outcomes into one string, such as "3 tokens" or the exception's message, so a table
// of inputs can be checked with plain comparisons.
std::string vocabularyFailure(const fs::path& folder) {
  try {
    return std::to_string(CtcModels::loadVocabulary(folder).size()) + " tokens";
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

TEST_F(VocabularyTest, VariantsAndTheirFolders) {
  EXPECT_EQ(rawValue(CtcModelVariant::ctc06b), "ctc06b");
  EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
  // Only the capital M differs from the enumerator's spelling; the lookup is case-sensitive and
  // gives nullopt instead of throwing.
  EXPECT_EQ(ctcModelVariant("ctc110M"), std::nullopt);
  EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), dir / cacheFolder);
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).filename(), "parakeet-ctc-0.6b-coreml");
  EXPECT_EQ(allCtcModelVariants.front(), CtcModelVariant::ctc110m);
  const auto configuration = CtcModels::defaultConfiguration();
  EXPECT_EQ(configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(VocabularyTest, DownloadsOnceThenFindsTheModelsWithoutTheHub) {
  vesk::testing::LocalHub hub;
  serveCtcStandIns(hub);
  const fs::path folder = CtcModels::download();
  EXPECT_EQ(folder, dir / cacheFolder);
  for (const char* file : {"MelSpectrogram.mlmodelc/coremldata.bin", "AudioEncoder.mlmodelc/coremldata.bin",
                           "vocab.json", "tokenizer.json"}) {
    EXPECT_TRUE(fs::exists(folder / file)) << file;
  }
  const CtcModels models = CtcModels::load(folder);
  EXPECT_EQ(models.vocabulary.size(), standin::characterPieces().size());
  EXPECT_EQ(models.vocabulary.at(1), "a");
  EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
  EXPECT_TRUE(logged("CtcModels", "Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

  // Drops the requests of the first download, so the emptiness check below covers just the
  // repeated `download` and `downloadAndLoad`.
  hub.clearRequests();
  EXPECT_EQ(CtcModels::download(), folder);
  EXPECT_TRUE(logged("CtcModels", "CTC models already present at: " + folder.string()));
  EXPECT_TRUE(CtcModels::downloadAndLoad().melSpectrogram);
  EXPECT_TRUE(hub.requests().empty());

  // A missing companion file sends the download back to the hub for it.
  fs::remove(folder / "tokenizer.json");
  // The models and `vocab.json` are still in place here; losing the one companion file is enough
  // to make the folder count as incomplete.
  EXPECT_FALSE(CtcModels::modelsExist(folder));
  CtcModels::download();
  EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
}

TEST_F(VocabularyTest, ForceRemovesOnlyTheRepositoryFolder) {
  vesk::testing::LocalHub hub;
  serveCtcStandIns(hub);
  // Forcing into an absent folder works; a stale file in the repository folder goes.
  const fs::path folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
  writeText(folder / "stale.txt", "old");
  // A caller's own folder named as the target survives; the download goes beside it.
  const fs::path mine = dir / "Models" / "mine";
  writeText(mine / "notes.txt", "keep me");
  // For the target `Models/mine` the repository folder is its sibling
  // `Models/parakeet-ctc-110m-coreml`. This stale file shows that forcing clears that sibling, not
  // the named folder.
  writeText(dir / "Models" / "parakeet-ctc-110m-coreml" / "stale.txt", "old");
  // The caller gets back the path it passed in, although the files land in the sibling folder.
  EXPECT_EQ(CtcModels::download(mine, CtcModelVariant::ctc110m, true), mine);
  EXPECT_TRUE(fs::exists(mine / "notes.txt"));
  EXPECT_FALSE(fs::exists(dir / "Models" / "parakeet-ctc-110m-coreml" / "stale.txt"));
  EXPECT_TRUE(fs::exists(dir / "Models" / "parakeet-ctc-110m-coreml" / "vocab.json"));
  CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
}

TEST_F(VocabularyTest, AFolderWithAnotherNameLoadsModelsBesideItAndTheVocabularyFromIt) {
  standin::writeCtcBundle(dir / "models" / "parakeet-ctc-110m-coreml");
  // The one-entry vocabulary differs from the bundle's, so the result reveals which of the two
  // folders it was read from.
  writeText(dir / "models" / "elsewhere" / "vocab.json", R"({"0": "only"})");
  // With the hub out of reach, the load has to succeed from the files on disk.
  ModelHub::setOfflineMode(true);
  const CtcModels models = CtcModels::load(dir / "models" / "elsewhere");
  EXPECT_EQ(models.vocabulary, (AsrVocabulary{{0, "only"}}));
}

TEST_F(VocabularyTest, VocabularyFileShapes) {
  // Returns the folder, not the file, because `loadVocabulary` appends `vocab.json` itself. A
  // separate folder for each name keeps the cases from overwriting one another.
  const auto write = [&](const std::string& name, const std::string& json) {
    writeText(dir / name / "vocab.json", json);
    return dir / name;
  };
  // "+2" parses as id 2 and the key "letters" is skipped, which leaves ids 0, 1 and 2 without a
  // gap: three tokens.
  EXPECT_EQ(vocabularyFailure(write("signs", R"({"0": "a", "1": "b", "+2": "c", "letters": "x"})")), "3 tokens");
  EXPECT_EQ(CtcModels::loadVocabulary(dir / "signs").at(2), "c");
  // A shape that would put the blank on a real token (or at 0) fails instead.
  for (const auto& [name, json] :
       std::vector<std::pair<std::string, std::string>>{{"array", R"(["a", "b"])"},
                                                        {"number", R"({"0": 5})"},
                                                        {"sparse", R"({"0": "a", "2": "c"})"},
                                                        {"negative", R"({"-1": "a", "0": "b"})"},
                                                        {"empty", R"({})"}}) {
    // "sparse" has two entries but uses ids 0 and 2, so a blank placed at the entry count would
    // land on "c". With no entries, that count would be 0.
    EXPECT_NE(vocabularyFailure(write(name, json)).find("Failed to load ASR models: CTC vocabulary"), std::string::npos)
        << name;
  }
  EXPECT_EQ(vocabularyFailure(dir / "none"),
            "ASR model 'vocab.json' not found at: " + (dir / "none" / "vocab.json").string());
  // Malformed JSON surfaces with the parser's own wording, unlike the shape errors above.
  EXPECT_NE(vocabularyFailure(write("broken", "{")).find("parse error"), std::string::npos);
}

TEST_F(VocabularyTest, DirectLoadNamesTheMissingModel) {
  standin::writeCtcBundle(dir / "direct");
  // `loadDirect` takes the models from the given folder itself, whatever its name, where `load`
  // looked beside a folder with another name.
  const CtcModels models = CtcModels::loadDirect(dir / "direct");
  EXPECT_TRUE(models.encoder);
  EXPECT_TRUE(logged("CtcModels", "CTC models loaded with computeUnits: cpuAndNeuralEngine"));
  // The mel model where the encoder belongs does not fit: the load names it.
  fs::remove_all(dir / "direct" / "AudioEncoder.mlmodelc");
  fs::copy(dir / "direct" / "MelSpectrogram.mlmodelc", dir / "direct" / "AudioEncoder.mlmodelc",
           fs::copy_options::recursive);
  try {
    CtcModels::loadDirect(dir / "direct");
    FAIL();
  } catch (const DownloadError& error) {
    EXPECT_NE(std::string(error.what()).find("The model AudioEncoder.mlmodelc does not fit"), std::string::npos);
  }
  // An absent model is a different failure from an unfitting one: `AsrModelsError` with a kind,
  // not `DownloadError`.
  fs::remove_all(dir / "direct" / "AudioEncoder.mlmodelc");
  try {
    CtcModels::loadDirect(dir / "direct");
    FAIL();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(error.message(), "AudioEncoder");
  }
}

TEST_F(VocabularyTest, AModelTheHubCannotGiveFailsTheLoad) {
  vesk::testing::LocalHub hub;
  ModelRegistry::setBaseURL(hub.baseURL());
  EXPECT_THROW(CtcModels::downloadAndLoad(), DownloadError);
  EXPECT_FALSE(fs::exists(dir / cacheFolder / "vocab.json"));
}
