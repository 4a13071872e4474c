#include <gtest/gtest.h>

#include <string>

#include "Corvane/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsResourceDownloader.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsStandIns.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const std::string repo = "Tindrel/luxtts-coreml";

using luxtts_test::failure;

class LuxTtsModelStoreTest : public corvane::testing::TtsHubTest {
 protected:
  LuxTtsModelStoreTest() {
    // The hub holds both variants.
    const fs::path scratch = dir.path() / "scratch";
    // Both passes write into one folder, so gpu/ and ane/ end up side by side and the second pass
    // rewrites the shared vocoders, tokens and config.
    for (const char* variant : {"gpu", "ane"})
      standin::writeLuxTtsRepository(scratch, variant, standin::luxTtsTokens({"a", "b"}));
    corvane::testing::serveFolder(hub, repo, scratch);
  }
};

TEST_F(LuxTtsModelStoreTest, FillsTheDefaultCacheWithOneVariantThenAsksForNothing) {
  const fs::path cached = dir.path() / ".cache/corvane/Models/luxtts";
  int progressCalls = 0;
  const auto progress = [&](const DownloadProgress&) { ++progressCalls; };
  // No folder is given, so the store falls back to the cache path above, which lies under the
  // test's own directory.
  LuxTtsModelStore store(std::nullopt, "ane");
  store.loadIfNeeded(progress);
  EXPECT_TRUE(log.contains("Downloading LuxTTS CoreML assets (ane/) from HuggingFace\u2026"));
  EXPECT_GT(progressCalls, 0);
  for (const char* file : {"ane/TextEncoder.mlmodelc/coremldata.bin", "ane/FmDecoder.mlmodelc/model.onnx",
                           "vocoder/Vocoder282.mlmodelc/model.onnx", "vocoder/Vocoder555.mlmodelc/model.onnx",
                           "tokens.txt", "config.json"})
    EXPECT_TRUE(fs::exists(cached / file)) << file;
  // The hub offers gpu/ too, so its absence shows that the download is limited to the requested
  // variant and the shared files.
  EXPECT_FALSE(fs::exists(cached / "gpu"));
  // The variant's models on the Neural Engine, the vocoders on the GPU.
  EXPECT_EQ(store.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(store.fmDecoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(store.vocoder(282)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  // The pad plus "a" and "b" from the served tokens file.
  EXPECT_EQ(store.tokenizer()->vocabSize(), 3u);

  // Requests, log and counter are reset so that the checks below see the second store alone;
  // traces of the first download would otherwise fail them.
  hub.clearRequests();
  log.clear();
  progressCalls = 0;
  LuxTtsModelStore again(std::nullopt, "ane");
  again.loadIfNeeded(progress);
  EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + cached.string()));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(progressCalls, 0);

  // Without "config.json" the variant's download runs again and fetches only that file.
  fs::remove(cached / "config.json");
  LuxTtsModelStore third(std::nullopt, "ane");
  third.loadIfNeeded();
  // A missing config.json makes the cache incomplete even though the file holds just "{}" here,
  // while the model files still present are not requested again.
  EXPECT_EQ(fileRequests("config.json"), 1u);
  EXPECT_EQ(fileRequests(".mlmodelc/"), 0u);
}

TEST_F(LuxTtsModelStoreTest, ComputeUnitsFollowTheVariantUnlessOverridden) {
  const fs::path models = dir.path() / "models";
  // A variant spelled in capitals is a folder of that spelling, on the GPU.
  standin::writeLuxTtsRepository(models / "luxtts", "GPU", standin::luxTtsTokens({"a"}));
  // The store looks for the variant in the luxtts folder below the path it is given, so the hub
  // stays untouched.
  LuxTtsModelStore upper(models, "GPU");
  upper.loadIfNeeded();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(upper.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_TRUE(log.contains("Loaded GPU/FmDecoder.mlmodelc"));

  standin::writeLuxTtsRepository(models / "luxtts", "ane", standin::luxTtsTokens({"a"}));
  // The override reaches the vocoders too, which a plain "ane" store puts on the GPU.
  LuxTtsModelStore forced(models, "ane", MLComputeUnits::cpuOnly);
  forced.loadIfNeeded();
  for (const auto& model : {forced.textEncoder(), forced.fmDecoder(), forced.vocoder(282), forced.vocoder(555)})
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(LuxTtsModelStoreTest, VocodersLoadOnceOnRequestAndOutliveUnload) {
  const fs::path models = dir.path() / "models";
  standin::writeLuxTtsRepository(models / "luxtts", "gpu", standin::luxTtsTokens({"a"}));
  LuxTtsModelStore store(models, "gpu");
  // Even a vocoder needs an earlier load, since that is what tells the store its folder.
  EXPECT_EQ(failure([&] { store.vocoder(282); }), "LuxTTS is not initialized. Call initialize() first.");
  EXPECT_EQ(failure([&] { store.textEncoder(); }), "LuxTTS is not initialized. Call initialize() first.");
  store.loadIfNeeded();
  const auto first = store.vocoder(555);
  EXPECT_EQ(store.vocoder(555), first);
  EXPECT_EQ(vesk::testing::countLinesStartingWith("LuxTtsModelStore", "Loaded vocoder/Vocoder555.mlmodelc"), 1);

  store.unload();
  EXPECT_EQ(failure([&] { store.fmDecoder(); }), "LuxTTS is not initialized. Call initialize() first.");
  EXPECT_EQ(failure([&] { store.tokenizer(); }), "LuxTTS is not initialized. Call initialize() first.");
  // 282 was refused before the load and not asked for since, so this call has to read it from disk
  // through the remembered folder.
  EXPECT_NE(store.vocoder(282), nullptr);  // the folder stays known
  store.loadIfNeeded();
  EXPECT_NE(store.textEncoder(), nullptr);

  // A vocoder gone from the cache after the check.
  fs::remove_all(models / "luxtts/vocoder/Vocoder555.mlmodelc");
  // The 555 model obtained earlier is no longer held after this, so the request goes back to disk
  // and finds the folder gone.
  store.unload();
  EXPECT_EQ(failure([&] { store.vocoder(555); }), "LuxTTS model file not found: vocoder/Vocoder555.mlmodelc");
}

TEST_F(LuxTtsModelStoreTest, FailuresKeepNothingAndNameTheirCause) {
  const fs::path models = dir.path() / "models";
  const fs::path folder = standin::writeLuxTtsRepository(models / "luxtts", "gpu", standin::luxTtsTokens({"a"}));
  // A text encoder that takes another input than the synthesizer feeds.
  vesk::testing::OnnxGraph other("text_encoder");
  // Type and shape agree with the expected first input, but the name is "ids". The Identity node
  // keeps the graph valid, so the refusal comes from comparing inputs and not from a broken model.
  other.input("ids", vesk::testing::TensorType::Int32, {1, 256})
      .output("token_embeds", vesk::testing::TensorType::Int32, {1, 256});
  other.node("Identity", {"ids"}, {"token_embeds"});
  fs::remove_all(folder / "gpu/TextEncoder.mlmodelc");
  vesk::testing::writeCompiledModel(folder / "gpu/TextEncoder.mlmodelc", other);
  LuxTtsModelStore store(models, "gpu");
  EXPECT_EQ(failure([&] { store.loadIfNeeded(); }),
            "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: The model gpu/TextEncoder.mlmodelc does not fit "
            "what this build feeds it and reads from it: it has no input \"tokens\" (Int32 [1, 256]) (each model's "
            "tensors: docs/model-bundles.md).");
  EXPECT_EQ(failure([&] { store.textEncoder(); }), "LuxTTS is not initialized. Call initialize() first.");

  // A tokens file without the pad: nothing is kept, so the next load tries again.
  standin::writeLuxTtsRepository(models / "luxtts", "gpu", "a\t1\n");
  // The rewrite also put a valid text encoder back, which leaves the tokens file as the one fault.
  EXPECT_EQ(failure([&] { store.loadIfNeeded(); }), "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");
  EXPECT_EQ(failure([&] { store.textEncoder(); }), "LuxTTS is not initialized. Call initialize() first.");
  standin::writeLuxTtsRepository(models / "luxtts", "gpu", standin::luxTtsTokens({"a"}));
  // The same store object is used again: had a failed load marked it as loaded, textEncoder()
  // above would have answered and this call would have nothing to do.
  EXPECT_NO_THROW(store.loadIfNeeded());

  // The switch is a static call on ModelHub, so a check added below it would run offline as well.
  // The "empty" folder holds no models, which forces a download attempt.
  ModelHub::setOfflineMode(true);
  const std::string offline = failure([&] { LuxTtsResourceDownloader::ensureModels(dir.path() / "empty", "gpu"); });
  EXPECT_TRUE(offline.starts_with("LuxTTS model download failed: ")) << offline;
}

}  // namespace
}  // namespace corvane
