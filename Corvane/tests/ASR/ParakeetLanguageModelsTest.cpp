// A language's Parakeet bundle, described by a type: its files, vocabulary forms,
// encoder choice, and download from a local hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"
#include "Corvane/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// The Japanese repository's files, with and without its joint.
struct WithJoint {
  // load hands this value back unchanged as models.blankId.
  static constexpr int blankId = 3072;
  static inline const Repo repo = Repo::parakeetJa;
  static inline const std::string displayName = "Testish", loggerCategory = "TestishModels";
  static inline const std::string preprocessorFile = "Preprocessor.mlmodelc", encoderFile = "Encoder.mlmodelc",
                                  decoderFile = "Decoderv2.mlmodelc", vocabularyFile = "vocab.json";
  static inline const std::optional<std::string> jointFile = "Jointerv2.mlmodelc";
  // A type derived from this one hides a member by declaring it again under the same name, so each
  // description below states just its difference from this one.
  static constexpr bool hasEncoderVariants = false;
  static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};
// Templates read these static members through the type they are given, so hiding jointFile is
// enough to describe a language with no joint; everything else is inherited.
struct WithoutJoint : WithJoint {
  static inline const std::optional<std::string> jointFile = std::nullopt;
};
// With both encoders named, either file makes a bundle complete, and the precision flag given to
// load picks the file.
struct TwoEncoders : WithJoint {
  static constexpr bool hasEncoderVariants = true;
  static inline const std::optional<std::string> fp32EncoderFile = "EncoderFp32.mlmodelc";
};
// Claims variants but inherits an empty fp32EncoderFile, which is the case where the 32-bit choice
// has to fall back to encoderFile.
struct TwoEncodersUnnamed : WithJoint {
  static constexpr bool hasEncoderVariants = true;
};

// A model whose input is named `input`, so that a test can tell which file was loaded.
void writeModel(const fs::path& path, const std::string& input = "x") {
  // The graph merely copies one float to `y`. The tests look at whether a model is present and at
  // its input name, not at its output.
  vesk::testing::OnnxGraph graph;
  graph.input(input, vesk::testing::TensorType::Float, {1}).output("y", vesk::testing::TensorType::Float, {1});
  graph.node("Identity", {input}, {"y"});
  vesk::testing::writeCompiledModel(path, graph);
}

// Tests work below the temporary `dir` and search the captured `log`, both inherited from the base
// fixture.
class ParakeetLanguageModelsTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // A bundle folder named after the repository, holding `models` and the vocabulary.
  fs::path bundle(const std::vector<std::string>& models, const std::string& vocabulary = R"(["a", "b"])") {
    // The last component has to be "parakeet-ja": models are looked up by that name below the
    // parent folder, and load and download refuse a folder called anything else.
    const fs::path folder = dir.path() / "models" / "parakeet-ja";
    for (const std::string& model : models) writeModel(folder / model);
    // Passing an empty string leaves vocab.json unwritten, for a bundle of models alone.
    if (!vocabulary.empty()) vesk::testing::writeTextFile(folder / "vocab.json", vocabulary);
    return folder;
  }
};

}  // namespace

TEST_F(ParakeetLanguageModelsTest, LoadsWithOrWithoutAJoint) {
  const fs::path folder =
      bundle({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"});
  const auto models = ParakeetLanguageModels<WithJoint>::load(folder);
  EXPECT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint);
  EXPECT_EQ(models.blankId, 3072);
  // No compute units were passed to load, so this is the default.
  EXPECT_EQ(models.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  // In the array form the position is the id: "a" at index 0 becomes id 0, and "b" becomes id 1.
  EXPECT_EQ(models.vocabulary, (std::unordered_map<int64_t, std::string>{{0, "a"}, {1, "b"}}));
  // The encoder is reported as "default" because WithJoint has no variants; TwoEncoders reports
  // "fp32" for the 32-bit choice.
  EXPECT_TRUE(log.anyContains("Loaded preprocessor, encoder (default), decoder, and joint"));
  EXPECT_TRUE(log.anyContains("Successfully loaded Testish models with 2 tokens"));

  // A language without a joint leaves it out (the file here belongs to the repository's
  // own required set) and does not need it to be present.
  const auto jointless = ParakeetLanguageModels<WithoutJoint>::load(folder);
  EXPECT_FALSE(jointless.joint);
  // This text is also the start of the message logged for WithJoint above, so a substring search
  // such as anyContains would pass even if the second load logged nothing.
  EXPECT_TRUE(log.contains("Loaded preprocessor, encoder (default), decoder"));
  // A compiled model is a folder, hence remove_all. With the joint gone, the same bundle is
  // complete for one description and incomplete for the other.
  fs::remove_all(folder / "Jointerv2.mlmodelc");
  EXPECT_TRUE(ParakeetLanguageModels<WithoutJoint>::modelsExist(folder));
  EXPECT_FALSE(ParakeetLanguageModels<WithJoint>::modelsExist(folder));
}

TEST_F(ParakeetLanguageModelsTest, VocabulariesInBothForms) {
  const fs::path folder =
      bundle({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"},
             R"({"0": "\u2581a", "x": "b", "+2": "c", "-1": "d"})");
  // Object keys are read as signed integers: "+2" becomes 2 and "-1" stays -1, while "x" is not a
  // number and its entry is dropped without an error. The JSON escape in the raw string and the
  // C++ escape here denote the same character.
  EXPECT_EQ(ParakeetLanguageModels<WithoutJoint>::load(folder).vocabulary,
            (std::unordered_map<int64_t, std::string>{{0, "\u2581a"}, {2, "c"}, {-1, "d"}}));
  // In order: valid JSON of the wrong kind, text that does not parse, an array with a number in
  // it, and an object whose value is a number. One value that is not a string rejects the whole
  // file, unlike a bad key, which is skipped.
  for (const char* invalid : {"42", "not json", R"(["a", 1])", R"({"0": 1})"}) {
    vesk::testing::writeTextFile(folder / "vocab.json", invalid);
    try {
      ParakeetLanguageModels<WithoutJoint>::load(folder);
      // Reached when load wrongly succeeds. ADD_FAILURE does not end the test, so the remaining
      // inputs are still tried.
      ADD_FAILURE() << invalid;
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.message(), "Failed to parse vocab.json - expected array or dictionary format") << invalid;
    }
  }
  // A missing vocabulary is reported differently from an unreadable one: the kind is modelNotFound
  // and the location is the path of the absent file.
  fs::remove(folder / "vocab.json");
  try {
    ParakeetLanguageModels<WithoutJoint>::load(folder);
    ADD_FAILURE() << "loaded without a vocabulary";
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsErrorKind::modelNotFound);
    EXPECT_EQ(error.location(), folder / "vocab.json");
  }
}

TEST_F(ParakeetLanguageModelsTest, TheEncoderOfTheChosenPrecision) {
  // Encoder.mlmodelc is left out at first, so the presence checks below see the 32-bit encoder
  // alone.
  const fs::path folder = bundle({"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"});
  writeModel(folder / "EncoderFp32.mlmodelc", "fp32");
  // Either encoder makes the bundle present when both are named.
  EXPECT_TRUE(ParakeetLanguageModels<TwoEncoders>::modelsExist(folder));
  EXPECT_FALSE(ParakeetLanguageModels<TwoEncodersUnnamed>::modelsExist(folder));

  // From here both files exist, so the input name shows which one the flag selected, not merely
  // which one was available.
  writeModel(folder / "Encoder.mlmodelc", "int8");
  const auto inputOf = [](const auto& models) { return models.encoder->modelDescription().inputNames.front(); };
  EXPECT_EQ(inputOf(ParakeetLanguageModels<TwoEncoders>::load(folder, false)), "fp32");
  EXPECT_TRUE(log.contains("Loaded preprocessor, encoder (fp32), decoder, and joint"));
  EXPECT_EQ(inputOf(ParakeetLanguageModels<TwoEncoders>::load(folder, true)), "int8");
  // Without a 32-bit encoder named, the 32-bit choice loads encoderFile.
  EXPECT_EQ(inputOf(ParakeetLanguageModels<TwoEncodersUnnamed>::load(folder, false)), "int8");

  // Downloading both encoders adds the other one of the pair, when there is one.
  const auto plan = [](const ParakeetLanguageDescription& language, bool int8) {
    return language.bundlePlan(int8, true, platform::ml::MLComputeUnits::cpuOnly);
  };
  // of turns the static members of a type into a value of one ordinary class, which lets the plan
  // lambda accept different languages without being a template.
  const ParakeetLanguageDescription two = ParakeetLanguageDescription::of<TwoEncoders>();
  // The "Other encoder" is the one the precision flag did not choose: int8 chosen adds the fp32
  // file, and fp32 chosen adds encoderFile.
  EXPECT_EQ(plan(two, true).file("Other encoder").path, "EncoderFp32.mlmodelc");
  EXPECT_EQ(plan(two, false).file("Other encoder").path, "Encoder.mlmodelc");
  // With no 32-bit file named there is no pair, so the plan has no such entry and looking it up
  // throws.
  EXPECT_THROW(plan(ParakeetLanguageDescription::of<TwoEncodersUnnamed>(), true).file("Other encoder"),
               std::out_of_range);
}

TEST_F(ParakeetLanguageModelsTest, AFolderNotNamedAfterTheRepositoryIsRefused) {
  // Its models would be looked up in the sibling "parakeet-ja" folder while its own
  // vocabulary is read: a vocabulary that does not belong to them.
  bundle({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}, R"(["a", "b"])");
  // The wrong folder is complete and lies beside a complete "parakeet-ja", so without the name
  // check a load could succeed with mismatched parts. Its three tokens differ from the two of the
  // proper bundle.
  const fs::path other = dir.path() / "models" / "japanese";
  writeModel(other / "Preprocessor.mlmodelc");
  writeModel(other / "Encoder.mlmodelc");
  writeModel(other / "Decoderv2.mlmodelc");
  writeModel(other / "Jointerv2.mlmodelc");
  vesk::testing::writeTextFile(other / "vocab.json", R"(["x", "y", "z"])");
  EXPECT_FALSE(ParakeetLanguageModels<WithJoint>::modelsExist(other));
  // Both entry points must refuse the folder. Wrapping them as void functions lets one loop check
  // the same error for each.
  for (const auto& attempt :
       std::vector<std::function<void()>>{[&] { ParakeetLanguageModels<WithJoint>::load(other); },
                                          [&] { ParakeetLanguageModels<WithJoint>::download(other); }}) {
    try {
      attempt();
      ADD_FAILURE() << "used a folder named japanese";
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.kind(), AsrModelsErrorKind::loadingFailed);
      EXPECT_NE(error.message().find("must lie in a folder named \"parakeet-ja\""), std::string::npos);
    }
  }
}

TEST_F(ParakeetLanguageModelsTest, DownloadsFromTheHub) {
  vesk::testing::TempDir served;
  for (const char* model : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "EncoderFp32.mlmodelc", "Decoderv2.mlmodelc",
                            "Jointerv2.mlmodelc"})
    writeModel(served.path() / model);
  vesk::testing::writeTextFile(served.path() / "vocab.json", R"({"0": "a"})");
  vesk::testing::LocalHub hub;
  for (const auto& entry : fs::recursive_directory_iterator(served.path())) {
    // The iterator also yields the model folders themselves; the hub is given regular files, whose
    // relative paths keep the folder names.
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    hub.addFile(Repo(Repo::parakeetJa).remotePath(), fs::relative(entry.path(), served.path()).string(),
                std::string(std::istreambuf_iterator<char>(file), {}));
  }
  // Has to come before the first download, which would otherwise not go to the local hub.
  ModelRegistry::setBaseURL(hub.baseURL());

  // No directory: the default one of the repository; force where nothing is yet.
  const fs::path directory = ParakeetLanguageModels<TwoEncoders>::download(std::nullopt, true, true, true);
  EXPECT_EQ(directory, MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetJa));
  EXPECT_TRUE(fs::exists(directory / "EncoderFp32.mlmodelc" / "coremldata.bin"));  // both encoders asked for
  EXPECT_TRUE(fs::exists(directory / "vocab.json"));
  // An unchanged request count shows that the second download was answered from the files on disk,
  // without asking the hub again.
  const std::size_t before = hub.requests().size();
  EXPECT_EQ(ParakeetLanguageModels<TwoEncoders>::download(), directory);
  EXPECT_EQ(hub.requests().size(), before);
  EXPECT_TRUE(log.anyContains("Testish models already present at: "));

  const auto models = ParakeetLanguageModels<TwoEncoders>::downloadAndLoad();
  // The served vocabulary has the single entry "a", so this text came through the download and not
  // from a bundle written by the fixture.
  EXPECT_EQ(models.vocabulary.at(0), "a");
}
