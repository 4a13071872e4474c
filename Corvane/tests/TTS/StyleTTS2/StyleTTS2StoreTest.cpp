/*
 * Runs the StyleTTS2 model store and downloader against a local hub and checks which files they
 * fetch, where those land and what a failure reports. The store moves from unloaded to loaded,
 * then picks up token buckets one by one as they are asked for. Several checks count hub requests,
 * so the places where the request list is cleared decide what each count means. The last test
 * stands apart and covers the helpers that turn vectors into multi-arrays and back.
 */
#include <gtest/gtest.h>

#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"
#include "Corvane/tests/TTS/StyleTTS2/StyleTTS2TestSupport.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/CompiledModel.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace StyleDownloads = StyleTTS2ResourceDownloader;
using platform::ml::MLComputeUnits;
using styletts2test::failure;
using styletts2test::StyleTTS2HubTest;

class StyleTTS2StoreTest : public StyleTTS2HubTest {
 protected:
  // A store built without a directory works in this folder, so the tests look here for what it
  // fetched or left alone.
  fs::path defaultFolder() const { return defaultRoot() / "styletts2"; }
};

TEST_F(StyleTTS2StoreTest, FillsTheDefaultCacheWithTheDefaultSetThenAsksForNothing) {
  StyleTTS2ModelStore store(std::nullopt, MLComputeUnits::cpuOnly);
  // The accessors throw until loadIfNeeded() has run; they do not start a load themselves.
  EXPECT_EQ(failure([&] { store.textEncoder(); }), StyleTTS2Error::notInitialized().what());
  EXPECT_EQ(failure([&] { store.repoDir(); }), StyleTTS2Error::notInitialized().what());
  store.loadIfNeeded();
  EXPECT_TRUE(log.contains("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
  EXPECT_TRUE(log.contains("Loaded fused_f0n_har_source.mlmodelc"));
  EXPECT_EQ(store.repoDir(), defaultFolder());
  // Looks for the file inside each bundle, since a bundle folder could exist and still be empty.
  for (const std::string& file : ModelNames::StyleTTS2::requiredModels())
    EXPECT_TRUE(fs::exists(defaultFolder() / file / "model.onnx")) << file;
  EXPECT_FALSE(fs::exists(defaultFolder() / "bert_fp16_t64.mlmodelc"));  // buckets wait for their first use
  // A request for cpuOnly reaches the eight default stages unchanged, unlike the mixed setting
  // checked further down.
  for (const auto& model :
       {store.textEncoder(), store.bert(), store.refEncoder(), store.fusedDiffusionSampler(), store.durationPredictor(),
        store.fusedF0nHarSource(), store.decoderPre(), store.decoderUpsample()})
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);

  // Loaded: nothing more happens. A new store finds everything in the cache.
  hub.clearRequests();
  store.loadIfNeeded();
  StyleTTS2ModelStore second(std::nullopt, MLComputeUnits::cpuAndNeuralEngine);
  second.loadIfNeeded();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log.contains("StyleTTS2 default models found in cache at " + defaultFolder().string()));
  // Other requested units give each stage its own setting.
  EXPECT_EQ(second.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
  // The request was cpuAndNeuralEngine, yet of the stages checked here only decoderPre gets
  // exactly that.
  EXPECT_EQ(second.bert()->configuration().computeUnits, MLComputeUnits::all);
  EXPECT_EQ(second.refEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(second.decoderPre()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  // 100 tokens fall in the 128 bucket, which the default set does not bring. This call therefore
  // has to come after the check that the hub saw no requests.
  EXPECT_EQ(second.samplerModel(100)->configuration().computeUnits, MLComputeUnits::all);
}

TEST_F(StyleTTS2StoreTest, LoadsEachBucketOnFirstUseAndKeepsIt) {
  const fs::path models = dir.path() / "models";
  StyleTTS2ModelStore store(models, MLComputeUnits::cpuOnly);
  EXPECT_EQ(failure([&] { store.bertModel(100); }), StyleTTS2Error::notInitialized().what());
  store.loadIfNeeded();
  EXPECT_FALSE(fs::exists(defaultRoot() / "styletts2"));  // the caller's directory only

  // Both ends of each range: a count goes to the smallest bucket that holds it, so 64 stays in 64
  // and 65 moves to 128. Above 256 there is no bucket and the call throws.
  const std::vector<std::pair<int, int>> buckets{{58, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 256}, {256, 256}};
  for (const auto& [tokens, bucket] : buckets) EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(tokens), bucket) << tokens;
  EXPECT_EQ(failure([] { StyleTTS2ModelStore::resolveBucket(257); }),
            "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // The same error comes through the store, so an overlong input is refused rather than cut to
  // fit.
  EXPECT_EQ(failure([&] { store.samplerModel(257); }),
            "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");

  // From here the list shows only what the bucket calls cause, not the default download above.
  hub.clearRequests();
  EXPECT_EQ(store.bertModel(57), store.bert());  // the default model, no bucket
  EXPECT_EQ(store.samplerModel(1), store.fusedDiffusionSampler());
  EXPECT_TRUE(hub.requests().empty());
  // 58 is the first count past the default model's reach, 57, so this call triggers the first
  // bucket download.
  const auto bert64 = store.bertModel(58);
  EXPECT_TRUE(log.contains("Fetching StyleTTS2 bucket T=64 (2 bundles)"));
  // Exactly one request for the T=64 file and none for T=128: a bucket is fetched alone, without
  // its larger neighbours.
  EXPECT_EQ(fileRequests("bert_fp16_t64.mlmodelc/model.onnx"), 1u);
  EXPECT_EQ(fileRequests("_t128"), 0u);
  // The loaded model's own input shape confirms that the 64-token model was opened, not the
  // default one under another name.
  EXPECT_EQ(bert64->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint->shape,
            (std::vector<std::int64_t>{1, 64}));
  // Cleared again, so that the later counts, including those after unload(), start from this
  // point.
  hub.clearRequests();
  // 58 and 64 tokens share a bucket, and the second call returns the very same model object.
  EXPECT_EQ(store.bertModel(64), bert64);
  EXPECT_NE(store.samplerModel(64), store.fusedDiffusionSampler());
  EXPECT_TRUE(hub.requests().empty());  // the bucket's files came together

  // Unloaded: the default models are gone, buckets load again from the kept folder.
  store.unload();
  // 57 tokens need the default BERT, which unload() dropped, so the call throws instead of loading
  // it again.
  EXPECT_EQ(failure([&] { store.bertModel(57); }), StyleTTS2Error::notInitialized().what());
  EXPECT_EQ(failure([&] { store.decoderUpsample(); }), StyleTTS2Error::notInitialized().what());
  // A bucket does not depend on the default models: 100 tokens resolve to 128, which is downloaded
  // and loaded even though the store is unloaded.
  EXPECT_NE(store.bertModel(100), nullptr);
  // Only BERT was asked for, but the sampler of the same bucket is fetched with it.
  EXPECT_EQ(fileRequests("fused_diffusion_sampler_fp16_t128.mlmodelc/model.onnx"), 1u);
  EXPECT_NE(store.bertModel(64), bert64);  // loaded anew, from the cache
  EXPECT_EQ(fileRequests("_t64"), 0u);
}

TEST_F(StyleTTS2StoreTest, ReportsDownloadAndModelFailures) {
  const fs::path models = dir.path() / "models";
  // The 404 is scripted eight times over, so that asking for the file again would fail as well.
  hub.script(styletts2test::styleRepository, styletts2test::styleHubFolder + "ref_encoder_fp16.mlmodelc/model.onnx",
             std::vector(8, vesk::testing::LocalHub::Action::statusCode(404)));
  StyleTTS2ModelStore failing(models, MLComputeUnits::cpuOnly);
  const std::string downloadFailure = failure([&] { failing.loadIfNeeded(); });
  EXPECT_TRUE(downloadFailure.starts_with("StyleTTS2 download failed: ")) << downloadFailure;
  // The failed download happens before any model is opened, so not even the first stage is
  // available.
  EXPECT_EQ(failure([&] { failing.textEncoder(); }), StyleTTS2Error::notInitialized().what());

  // A BERT that does not fit what the synthesizer feeds: the models before it stay loaded.
  const fs::path cached = dir.path() / "cached";
  // With the default set already on disk, the load gets past the download step and the failure
  // below comes from the model itself.
  standin::writeStyleTTS2Models(cached / "styletts2");
  fs::remove_all(cached / "styletts2" / "bert_fp16.mlmodelc");
  // A BERT with a 64-token axis is put under the default model's name, so its file is present and
  // readable but has the wrong input size.
  vesk::testing::writeCompiledModel(cached / "styletts2" / "bert_fp16.mlmodelc",
                                    standin::styleTTS2StageGraph(standin::StyleTTS2Stage::bert, 64));
  StyleTTS2ModelStore mismatched(cached, MLComputeUnits::cpuOnly);
  const std::string mismatch = failure([&] { mismatched.loadIfNeeded(); });
  EXPECT_TRUE(mismatch.starts_with("StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (")) << mismatch;
  EXPECT_NE(mismatched.textEncoder(), nullptr);
  EXPECT_EQ(failure([&] { mismatched.bert(); }), StyleTTS2Error::notInitialized().what());
  mismatched.loadIfNeeded();  // the text encoder loaded: nothing more is tried
  EXPECT_EQ(failure([&] { mismatched.refEncoder(); }), StyleTTS2Error::notInitialized().what());

  // Buckets: a hub failure names the bucket; a bucket that is not one fails before any request.
  hub.script(styletts2test::styleRepository,
             styletts2test::styleHubFolder + "fused_diffusion_sampler_fp16_t256.mlmodelc/model.onnx",
             std::vector(8, vesk::testing::LocalHub::Action::statusCode(404)));
  // 200 tokens resolve to bucket 256, the number the message gives. The store is only partly
  // loaded here, which does not stop a bucket request.
  const std::string bucketFailure = failure([&] { mismatched.samplerModel(200); });
  EXPECT_TRUE(bucketFailure.starts_with("StyleTTS2 download failed: bucket T=256 \u2014 ")) << bucketFailure;
  // ensureBucket() takes a bucket size, not a token count: 100 is refused here, although
  // resolveBucket() would round it up to 128.
  EXPECT_EQ(failure([&] { StyleDownloads::ensureBucket(100, cached / "styletts2"); }),
            "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2StoreTest, WordModelGoesToTheChosenRootAndTheLexiconToTheDefaultOne) {
  const fs::path models = dir.path() / "models";
  // The returned path is the repository folder under the given root, ready to be handed to the
  // word model.
  EXPECT_EQ(StyleDownloads::ensureG2PAssets(models), models / "kokoro");
  EXPECT_TRUE(fs::exists(models / "kokoro" / "g2p_vocab.json"));
  EXPECT_TRUE(log.contains("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"));
  EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / "g2p_vocab.json"));
  // The word model loads from where its files went.
  G2PModel wordModel;
  wordModel.loadIfNeeded(models / "kokoro");
  // The test word model turns each letter into a phoneme between slashes, so the expected list
  // follows directly from the spelling.
  EXPECT_EQ(wordModel.phonemize("cab"), (std::vector<std::string>{"/c/", "/a/", "/b/"}));

  // This call takes no directory, so the lexicon lands under the default root even while the word
  // model lives in `models`.
  EXPECT_EQ(StyleDownloads::ensureLexiconCache(), defaultRoot() / "kokoro");
  EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
  hub.clearRequests();
  StyleDownloads::ensureG2PAssets(models);
  StyleDownloads::ensureLexiconCache();
  EXPECT_TRUE(hub.requests().empty());

  // Without removing the cached file the next call would return at once and never meet the
  // scripted 404.
  fs::remove(defaultRoot() / "kokoro" / "us_lexicon_cache.json");
  hub.script(styletts2test::kokoroRepository, "us_lexicon_cache.json",
             std::vector(8, vesk::testing::LocalHub::Action::statusCode(404)));
  EXPECT_TRUE(failure([] {
                StyleDownloads::ensureLexiconCache();
              }).starts_with("StyleTTS2 download failed: us_lexicon_cache.json: "));
  hub.script(styletts2test::kokoroRepository, "g2p_vocab.json",
             std::vector(8, vesk::testing::LocalHub::Action::statusCode(404)));
  // The word model was placed under `models` earlier, so the default root still lacks it and
  // passing nullopt has to go to the hub.
  EXPECT_TRUE(failure([] {
                StyleDownloads::ensureG2PAssets(std::nullopt);
              }).starts_with("StyleTTS2 download failed: kokoro G2P assets: "));
}

TEST(StyleTTS2MultiArray, BuildsArraysOfTheShapeAndReadsThemBack) {
  const std::vector<float> values{0.5f, -1, 2};
  const auto array = StyleTTS2MultiArray::makeFloat32(values, {1, 3});
  EXPECT_EQ(StyleTTS2MultiArray::shape(*array), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*array), values);
  // An empty shape is a scalar: the product over no dimensions is 1, so exactly one value fits.
  const auto ids = StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{7}, {});
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ids), std::vector<float>{7});
  // A 1 × 4 shape needs four values and only three are given; the mismatch throws instead of
  // padding.
  EXPECT_THROW(StyleTTS2MultiArray::makeFloat32(values, {1, 4}), StyleTTS2Error);
}

}  // namespace
}  // namespace corvane
