// Loading the multilingual engine: a variant folder, shared preloaded models, compute
// units and output backings, and the variant download from a local hub.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/tests/ASR/Streaming/MultilingualStreams.hpp"
#include "Corvane/tests/Download/DownloadTestSupport.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"

using namespace corvane;
using namespace corvane::multilingualtest;
using platform::ml::MLComputeUnits;
using vesk::testing::LogCapture;
using vesk::testing::ScopedEnv;

namespace {

// Runs the action and returns the message of the ASRError it throws. The fallback text makes a
// comparison fail readably when nothing is thrown; other exception types pass through and fail the
// test.
std::string errorMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const ASRError& error) {
    return error.message();
  }
  return "(no ASRError)";
}

// Lists the folder's direct entries whose name contains "staging", which a finished compilation
// must not leave behind. Subfolders are not searched.
std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("staging") != std::string::npos) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST_F(MultilingualTest, LoadingTakesOneFusedModelAndTheBatchedJointsWindow) {
  struct Case {
    std::set<std::string> models;
    const char* loaded;
  };
  // Each row drops the model that won the row before, which shows the order of preference: argmax,
  // then noencproj, then the plain joint.
  const std::vector<Case> cases{
      {{"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"}, "argmax"},
      {{"decoder_joint_noencproj", "decoder_joint"}, "noencproj"},
      {{"decoder_joint"}, "plain"},
  };
  for (const Case& test : cases) {
    // The engine is a temporary that dies with this statement. The copied set of shared pointers
    // keeps its models alive for the checks below.
    const auto models = manager({.models = test.models})->models();
    const std::string loaded = models.decoderJointArgmax      ? "argmax"
                               : models.decoderJointNoEncProj ? "noencproj"
                               : models.decoderJoint          ? "plain"
                                                              : "none";
    EXPECT_EQ(loaded, test.loaded);
    // The double negation turns each pointer into 0 or 1, so the sum counts the fused models that
    // were loaded. The name found above does not show whether a less preferred one was loaded as
    // well.
    EXPECT_EQ(!!models.decoderJointArgmax + !!models.decoderJointNoEncProj + !!models.decoderJoint, 1);
  }
  // The window is read from the batched joint's input shape, here 5. A folder without that model
  // leaves it at 8.
  EXPECT_EQ(manager({.window = 5})->jointNoEncProjBatchedK(), 5);
  EXPECT_EQ(manager({.models = {"decoder_joint"}})->jointNoEncProjBatchedK(), 8);
}

TEST_F(MultilingualTest, MissingFilesNameWhatIsMissing) {
  Manager engine(oneThread());
  const auto withoutMetadata = bundle({}, "");
  EXPECT_EQ(errorMessage([&] { engine.loadModels(withoutMetadata); }),
            "metadata.json not found at " + (withoutMetadata / "metadata.json").string() +
                ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
  const auto withoutEncoder = bundle();
  // A compiled model is a directory, hence remove_all.
  std::filesystem::remove_all(withoutEncoder / "encoder.mlmodelc");
  EXPECT_EQ(errorMessage([&] { engine.loadModels(withoutEncoder); }),
            "Could not find encoder.mlmodelc or encoder.mlpackage in " + withoutEncoder.string());
  // Neither failed load may leave a model in an engine that had none.
  EXPECT_EQ(engine.models().encoder, nullptr);
}

TEST_F(MultilingualTest, AModelThatDoesNotFitFailsEitherLoadNamingItsTensor) {
  // A batched joint over rows of 600, where the speculative window holds rows of 640.
  using vesk::testing::TensorType;
  // One score for each id from 0 up to and including the blank.
  const int64_t classes = streaming::multilingualTestBlank + 1;
  vesk::testing::OnnxGraph joint("joint_noencproj_batched");
  joint.input("encoder_proj", TensorType::Float, {1, 4, 600})
      .input("decoder", TensorType::Float, {1, "hidden", 1})
      .output("logits", TensorType::Float, {1, 4, 1, classes});
  // The scores are a constant that goes straight to the output, and the inputs feed no node. The
  // model is therefore valid in itself despite its width of 600, and the load has to fail on the
  // shape check and not on running it.
  joint.initializer(vesk::testing::OnnxTensor::floats("scores", {1, 4, 1, classes},
                                                      std::vector<float>(static_cast<std::size_t>(4 * classes), 0.0f)));
  joint.node("Identity", {"scores"}, {"logits"});
  const auto folder = bundle();
  // The bundle's own, fitting joint has to go first, so that nothing of it remains beside the
  // replacement.
  std::filesystem::remove_all(folder / "joint_noencproj_batched.mlmodelc");
  vesk::testing::writeCompiledModel(folder / "joint_noencproj_batched.mlmodelc", joint);

  // The return type is spelled out so that the text is copied into a string while the exception
  // still exists; a deduced const char* would outlive it.
  const auto failure = [](const std::function<void()>& load) -> std::string {
    try {
      load();
    } catch (const DownloadError& error) {
      return error.what();
    }
    return "(loaded)";
  };
  // K may take any size, so the 4 in the shape is fine and the 600 against 640 is the mismatch.
  // Both ways of loading must give this same text.
  const std::string misfit =
      "The model joint_noencproj_batched.mlmodelc does not fit what this build feeds it and reads from it: its "
      "\"encoder_proj\" (Float32 [1, K, 640]) has the shape [1, 4, 600] (each model's tensors: "
      "docs/model-bundles.md).";
  Manager engine(oneThread());
  EXPECT_EQ(failure([&] { engine.loadModels(folder); }), misfit);
  EXPECT_EQ(failure([&] { Manager::preloadShared(folder, oneThread()); }), misfit);
}

TEST_F(MultilingualTest, AFailedLoadKeepsThePreviousModels) {
  auto engine = manager();
  // The broken folder differs from the loaded one in its stateful encoder, so a load that swapped
  // the encoder in before reading the tokenizer would show in encoderIsStateful(). The tokenizer's
  // lone "[" makes the load fail.
  const auto broken = bundle({.statefulEncoder = true});
  std::ofstream(broken / "tokenizer.json") << "[";
  EXPECT_ANY_THROW(engine->loadModels(broken));
  EXPECT_FALSE(engine->encoderIsStateful());
  // A tone in band 20 during frame 2 of one eight-frame chunk decodes to the piece "w20", which
  // shows that the engine still transcribes and has not merely kept its pointers.
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 20, 2);
  EXPECT_EQ(run(*engine, audio).text, "w20");

  // A stateful encoder's state goes with it when a stateless one replaces it.
  engine->loadModels(bundle({.statefulEncoder = true}));
  EXPECT_TRUE(engine->encoderIsStateful());
  // This folder has no batched joint, so a pointer left over from the previous load would be
  // visible.
  engine->loadModels(bundle({.models = {"decoder_joint"}}));
  EXPECT_FALSE(engine->encoderIsStateful());
  EXPECT_EQ(engine->models().jointNoEncProjBatched, nullptr);  // not kept from the earlier folder
  EXPECT_EQ(run(*engine, audio).text, "w20");
}

TEST_F(MultilingualTest, PackagesAreCompiledOnceAndConcurrentLoadsShareTheCopy) {
  LogCapture log("NemotronMultilingualStreaming");
  const auto folder = bundle({.packages = true});
  std::vector<std::unique_ptr<Manager>> engines;
  // All engines exist before the first thread starts. The threads hold references into the vector,
  // which must not grow while they run.
  for (int i = 0; i < 4; ++i) engines.push_back(std::make_unique<Manager>(oneThread()));
  std::vector<std::thread> loads;
  for (auto& engine : engines) loads.emplace_back([&engine, &folder] { engine->loadModels(folder); });
  for (auto& load : loads) load.join();
  // The compiled copies are stored beside the packages, where later loads find them.
  EXPECT_TRUE(std::filesystem::exists(folder / "encoder.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(std::filesystem::exists(folder / "joint_noencproj_batched.mlmodelc" / "coremldata.bin"));
  EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
  std::vector<float> audio = silence(8);
  streaming::addFrameTone(audio, 24, 5);
  // Every engine must work, whichever of the four did the compiling.
  for (auto& engine : engines) EXPECT_EQ(run(*engine, audio).text, "w24");

  // Clears what the first loads logged, so that a "Compiling" line can only come from the later
  // engine.
  log.clear();
  Manager later(oneThread());
  later.loadModels(folder);
  EXPECT_FALSE(log.anyContains("Compiling "));
}

TEST_F(MultilingualTest, LoadingReportsTheSpeculativePath) {
  LogCapture log("NemotronMultilingualStreaming");
  // The folder has the bare decoder and joint but no batched joint, so decoding falls back to the
  // older loop, and the load still completes with its warm-up.
  manager({.models = {"decoder", "joint"}});
  EXPECT_TRUE(log.contains(
      "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"));
  EXPECT_TRUE(log.contains("Model warm-up complete"));
  log.clear();
  // K is taken from the model's input shape: a window of 4 is reported as K = 4. The path is on by
  // default, so these lines rely on the switch being unset.
  manager({.window = 4});
  EXPECT_TRUE(log.contains("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
  EXPECT_TRUE(log.contains("Smart-spec: enabled (default-on; assets present; K=4)"));
  log.clear();
  // Declared as a named object so that the setting lasts through the load below. The log repeats
  // the value as it was written.
  ScopedEnv off("CORVANE_ENABLE_SMART_SPECULATIVE", "FALSE");
  manager();
  EXPECT_TRUE(log.contains("Smart-spec: explicitly disabled via CORVANE_ENABLE_SMART_SPECULATIVE=FALSE"));
}

TEST_F(MultilingualTest, ComputeUnitVariablesChooseOneModelsUnits) {
  LogCapture log("NemotronMultilingualStreaming");
  const AppLogger logger("NemotronMultilingualStreaming");
  platform::ml::MLModelConfiguration base;
  base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  base.allowLowPrecisionAccumulationOnGPU = true;
  // Recognised names match in any case. Each one also clears the low-precision flag, even
  // "cpu_and_ne", which picks the units the base already has. Unset, empty and unknown values
  // return the base unchanged, flag included.
  const std::vector<std::tuple<const char*, MLComputeUnits, bool>> cases{
      {nullptr, MLComputeUnits::cpuAndNeuralEngine, true},
      {"cpu", MLComputeUnits::cpuOnly, false},
      {"CPU_ONLY", MLComputeUnits::cpuOnly, false},
      {"cpu_and_gpu", MLComputeUnits::cpuAndGPU, false},
      {"All", MLComputeUnits::all, false},
      {"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, false},
      {"GPU", MLComputeUnits::cpuAndNeuralEngine, true},
      {"", MLComputeUnits::cpuAndNeuralEngine, true},
  };
  for (const auto& [value, units, lowPrecision] : cases) {
    ScopedEnv variable("CORVANE_JOINT_CU", value);
    const auto chosen = Manager::computeUnitOverride("CORVANE_JOINT_CU", base, logger);
    EXPECT_EQ(chosen.computeUnits, units) << (value ? value : "(unset)");
    EXPECT_EQ(chosen.allowLowPrecisionAccumulationOnGPU, lowPrecision) << (value ? value : "(unset)");
  }
  // The variable's value is logged in upper case and the chosen units as their raw number.
  EXPECT_TRUE(log.contains("CORVANE_JOINT_CU=CPU_AND_NE \u2192 MLComputeUnits.3"));
  EXPECT_TRUE(log.contains("Unknown value for CORVANE_JOINT_CU: GPU; ignoring"));

  // CORVANE_DECODERJOINT_CU governs decoder_joint_argmax alone.
  ScopedEnv fused("CORVANE_DECODERJOINT_CU", "CPU");
  // With no configuration given, an engine uses the CPU and Neural Engine, so cpuOnly on a model
  // can be traced to the variable. The bare decoder, and the plain fused joint in the second
  // engine, must keep the default.
  Manager engine;
  engine.loadModels(bundle({.models = {"decoder", "decoder_joint_argmax"}}));
  EXPECT_EQ(engine.models().decoderJointArgmax->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(engine.models().decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  Manager plain;
  plain.loadModels(bundle({.models = {"decoder_joint"}}));
  EXPECT_EQ(plain.models().decoderJoint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(MultilingualTest, OutputBackingsSkipLoopBackAndFlexibleOutputs) {
  const auto models =
      manager({.models = {"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"}})->models();
  // Collects the names of the outputs that get a preallocated array. A model without prediction
  // options gives an empty set.
  auto backed = [](const std::shared_ptr<platform::ml::MLModel>& model) {
    std::set<std::string> names;
    if (auto options = Manager::makePredictionOptions(model)) {
      for (const auto& [name, array] : options->outputBackings) names.insert(name);
    }
    return names;
  };
  // The decoder states h_out and c_out are fed back in as input, so they get no fixed array; the
  // token id is read and done with.
  EXPECT_EQ(backed(models.decoderJointArgmax), std::set<std::string>{"token_id"});  // not h_out, c_out
  EXPECT_EQ(backed(models.joint), std::set<std::string>{"logits"});
  EXPECT_EQ(backed(models.jointNoEncProjBatched), std::set<std::string>{"logits"});
  // An array can be allocated ahead only for a size that is known. With no such output there are
  // no options at all, and a null model is accepted with the same result.
  EXPECT_FALSE(Manager::makePredictionOptions(models.encoder));  // every output has a flexible size
  EXPECT_FALSE(Manager::makePredictionOptions(nullptr));
}

TEST_F(MultilingualTest, SharedPreloadChecksTheDecodePaths) {
  LogCapture log("NemotronMultilingualStreaming");
  // The argmax joint alone is a complete decode path. The models the folder lacks come back as
  // null and raise no error, so callers must check them.
  const auto lean = Manager::preloadShared(bundle({.models = {"decoder_joint_argmax"}}), oneThread());
  EXPECT_TRUE(log.contains("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
  EXPECT_EQ(lean.decoder(), nullptr);
  EXPECT_EQ(lean.jointNoEncProjBatched(), nullptr);

  // With two fused joints present, the preferred one is loaded and the other is left null. Leaving
  // out the configuration selects the CPU and Neural Engine.
  const auto preferred = Manager::preloadShared(bundle({.models = {"decoder_joint_argmax", "decoder_joint"}}));
  EXPECT_NE(preferred.decoderJointArgmax(), nullptr);
  EXPECT_EQ(preferred.decoderJoint(), nullptr);
  EXPECT_EQ(preferred.mlConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

  // A bare decoder needs its bare joint, and the batched joint does not stand in for it, so this
  // folder cannot decode.
  const auto encoderAndDecoder = bundle({.models = {"decoder", "joint_noencproj_batched"}});
  EXPECT_EQ(errorMessage([&] { Manager::preloadShared(encoderAndDecoder); }),
            "No decode path in " + encoderAndDecoder.string() +
                ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.");
  // rfind with position 0 tests for a prefix: it returns 0 when the message starts with the text
  // and npos otherwise. This folder does have a decode path in decoder_joint; it is refused
  // because the batched joint also needs both bare models.
  EXPECT_EQ(errorMessage([&] {
              Manager::preloadShared(bundle({.models = {"decoder", "decoder_joint", "joint_noencproj_batched"}}));
            }).rfind("Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing", 0),
            0u);

  log.clear();
  ScopedEnv batched("CORVANE_JOINT_BATCHED_CU", "cpu");
  // Packages this time: unlike loadModels, the shared preload leaves no compiled copy in the
  // folder. The variable set above must reach the batched joint alone, and the decoder keeps the
  // default units.
  const auto folder = bundle({.packages = true});
  const auto packaged = Manager::preloadShared(folder);
  EXPECT_TRUE(log.contains("Compiled + loaded shared decoder.mlpackage"));
  EXPECT_FALSE(std::filesystem::exists(folder / "decoder.mlmodelc"));  // compiled again at every preload
  EXPECT_EQ(packaged.jointNoEncProjBatched()->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(packaged.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST(MultilingualVariants, LanguagesChooseTheirGroupsFolder) {
  // The accepted codes show that case and whatever follows the first two letters do not matter:
  // "english" counts like "en", and "itx" is taken too.
  for (const char* code : {"en", "EN-us", "english", "de_AT", "pt-BR", "itx"}) {
    EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
  }
  // Languages outside the Latin group share one folder, and so do codes too short to hold two
  // letters.
  for (const char* code : {"zh", "ja", "ru", "e", ""}) {
    EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
  }
}

namespace {

class MultilingualVariantHubTest : public corvane::downloadtest::HubTest {
 protected:
  // The 640 ms Latin variant on the hub, with a package the download must leave alone.
  void publish() {
    const auto source = temp / "source";
    streaming::writeMultilingualBundle(source, streaming::multilingualPieces(words));
    streaming::writeMultilingualBundle(temp / "packaged", {}, {.models = {}, .packages = true});
    add(source, "latin/640ms/");
    add(temp / "packaged" / "encoder.mlpackage", "latin/640ms/encoder.mlpackage/");
  }

  // Publishes every regular file below `from` under the prefix, keeping its relative path. Folders
  // have no entry of their own on the hub and are implied by the file names.
  void add(const std::filesystem::path& from, const std::string& prefix) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
      if (!entry.is_regular_file()) continue;
      // Binary mode and the unformatted iterator keep the bytes as they are; formatted reading
      // would skip whitespace.
      std::ifstream file(entry.path(), std::ios::binary);
      hub.addFile(repository, prefix + std::filesystem::relative(entry.path(), from).string(),
                  std::string(std::istreambuf_iterator<char>(file), {}));
    }
  }

  const std::string repository = Repo(Repo::nemotronMultilingual).remotePath();
};

}  // namespace

TEST_F(MultilingualVariantHubTest, AVariantIsFetchedOnceAndAVocabularyWithASecondBlankAgain) {
  publish();
  const auto root = temp / "models";
  // "fr" belongs to the Latin group, so the path is made of that group's folder and the chunk
  // length in milliseconds.
  const auto variant = Manager::downloadVariant("fr", 640, root);
  EXPECT_EQ(variant, root / "nemotron-multilingual" / "latin" / "640ms");
  EXPECT_TRUE(std::filesystem::exists(variant / "encoder.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(std::filesystem::exists(variant / "encoder.mlpackage"));
  Manager engine(oneThread());
  engine.loadModels(variant);

  // Forgets the first download's requests, so that an empty list below proves the cache was used.
  // "de" shares the folder of "fr", and without a transfer the progress callback is not called.
  hub.clearRequests();
  int progressCalls = 0;
  EXPECT_EQ(Manager::downloadVariant("de", 640, root, [&](const DownloadProgress&) { ++progressCalls; }), variant);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(progressCalls, 0);
  // Preloading after a cached download must not contact the hub either.
  const auto shared = Manager::downloadAndPreloadShared("es", 640, root, oneThread());
  EXPECT_NE(shared.decoderJointArgmax(), nullptr);
  EXPECT_TRUE(hub.requests().empty());

  // A vocabulary with "<blank>" under a second id is fetched again.
  const std::string good = downloadtest::readFile(variant / "tokenizer.json");
  // The text "<blank>" appears under two ids, 512 and -1. The file is still valid JSON with a
  // known piece, so it is the duplicate that makes the download replace it.
  std::ofstream(variant / "tokenizer.json") << R"({"+512": "<blank>", "-1": "<blank>", "20": "\u2581w20"})";
  Manager::downloadVariant("fr", 640, root);
  EXPECT_EQ(downloadtest::readFile(variant / "tokenizer.json"), good);
  EXPECT_TRUE(log.contains("Repaired tokenizer.json for latin/640ms"));
  // The repair must leave no set-aside copy of the old vocabulary behind.
  EXPECT_FALSE(std::filesystem::exists(variant / "tokenizer.json.corrupt"));

  // When the fixed file cannot be fetched, the old one stays and the caller is told.
  const std::string corrupt = R"({"512": "<blank>", "7": "<blank>"})";
  std::ofstream(variant / "tokenizer.json") << corrupt;
  // Makes the hub answer 404 for the tokenizer alone. The encoder is still in place, so the
  // vocabulary is what has to be fetched, and the call must throw instead of returning the folder.
  hub.script(repository, "latin/640ms/tokenizer.json", {vesk::testing::LocalHub::Action::statusCode(404)});
  EXPECT_ANY_THROW(Manager::downloadVariant("fr", 640, root));
  EXPECT_EQ(downloadtest::readFile(variant / "tokenizer.json"), corrupt);

  // A cached variant whose encoder is incomplete is fetched again.
  std::filesystem::remove(variant / "encoder.mlmodelc" / "coremldata.bin");
  // The good vocabulary goes back first, so that the missing encoder file is the one reason left
  // to fetch.
  std::ofstream(variant / "tokenizer.json") << good;
  Manager::downloadVariant("fr", 640, root);
  EXPECT_TRUE(std::filesystem::exists(variant / "encoder.mlmodelc" / "coremldata.bin"));
}
