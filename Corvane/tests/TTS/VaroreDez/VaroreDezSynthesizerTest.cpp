#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezModelStore.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezSynthesizer.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "platform/dsp/Float16.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/net/Cancellation.hpp"
#include "tests/support/CompiledModel.hpp"

namespace {

using namespace corvane;
using namespace corvane::varoredeztest;
using Ids = std::vector<std::int32_t>;
using Pairs = std::vector<std::pair<int, int>>;
namespace fs = std::filesystem;

// Each test gets its own English variant folder below the temporary directory. Tests may therefore
// delete or replace bundles in it without affecting one another.
class VaroreDezSynthesizerTest : public corvane::testing::TemporaryHomeTest {
 protected:
  void SetUp() override {
    ModelHub::setOfflineMode(true);  // everything is in the folder
    // The returned folder is kept because some tests swap or remove a single stage bundle inside
    // it.
    folder = writeVariantFolder(models(), VaroreDezVariant::english);
  }
  fs::path models() const { return dir.path() / "models"; }
  // Loading happens here, so a test that uses this helper starts with a ready store. Tests about
  // loading itself build their own.
  std::unique_ptr<VaroreDezModelStore> loadedStore() {
    auto store =
        std::make_unique<VaroreDezModelStore>(models(), VaroreDezComputeUnits::cpuOnly(), VaroreDezVariant::english);
    store->loadIfNeeded();
    return store;
  }
  static std::vector<float> style(float first) {
    std::vector<float> values(128, 0.0f);
    values[0] = first;
    return values;
  }
  fs::path folder;
};

TEST_F(VaroreDezSynthesizerTest, RunsTheSevenStagesAndTheAudioSaysWhatWentIn) {
  const auto owned = loadedStore();
  VaroreDezModelStore& store = *owned;
  const Ids ids{0, 1, 2, 3, 0};
  // With a pace of 1 and speed 1 the ids 0, 1, 2, 3, 0 last 2, 3, 4, 2 and 2 frames, which add up
  // to the 13 acoustic frames expected below.
  const VaroreDezSynthesisResult result = VaroreDezSynthesizer::synthesize(ids, style(1), style(0.3125f), 1, store);
  // Durations 2 + id mod 3, one tone per token lasting its frames, the timbre as the level.
  EXPECT_EQ(result.predictedDurations, (Ids{2, 3, 4, 2, 2}));
  EXPECT_EQ(result.acousticFrames, 13);
  EXPECT_EQ(result.encoderTokens, 5);
  EXPECT_EQ(result.inputIds, ids);
  EXPECT_EQ(result.sampleRate, 24000);
  // An assertion rather than an expectation, since decoding audio of the wrong length would only
  // add misleading failures.
  ASSERT_EQ(result.samples.size(), 13u * standin::varoreDezSamplesPerFrame);
  EXPECT_DOUBLE_EQ(result.durationSeconds(), 13.0 * standin::varoreDezSamplesPerFrame / 24000);
  const auto runs = standin::decodeVaroreDezAudio(result.samples);
  EXPECT_EQ(idsAndFrames(runs), (Pairs{{0, 2}, {1, 3}, {2, 4}, {3, 2}, {0, 2}}));
  for (const auto& run : runs) EXPECT_NEAR(run.timbre, 0.3125f, 1e-3);
  const VaroreDezStageTimings& t = result.timings;
  // The total is the sum of the seven stage times, so a stage added to the timings has to be added
  // to the total as well.
  EXPECT_DOUBLE_EQ(t.totalMs(), t.albert + t.postAlbert + t.alignment + t.prosody + t.noise + t.vocoder + t.tail);
  EXPECT_GT(t.vocoder, 0);

  // Speed reaches postAlbert: twice as fast halves each duration (1.5 rounds up to 2).
  const auto fast = VaroreDezSynthesizer::synthesize(ids, style(1), style(0.3125f), 2, store);
  EXPECT_EQ(fast.predictedDurations, (Ids{1, 2, 2, 1, 1}));
  EXPECT_EQ(idsAndFrames(standin::decodeVaroreDezAudio(fast.samples)), (Pairs{{0, 1}, {1, 2}, {2, 2}, {3, 1}, {0, 1}}));
}

TEST_F(VaroreDezSynthesizerTest, RefusesBadSpeedsAndStyles) {
  const auto owned = loadedStore();
  VaroreDezModelStore& store = *owned;
  // NaN and infinity are listed apart from zero and the negative speed because a plain "not above
  // zero" test would let infinity through, and NaN fails every ordered comparison.
  for (const float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), INFINITY}) {
    try {
      VaroreDezSynthesizer::synthesize({0, 1, 0}, style(1), style(0.25f), speed, store);
      // Records the failure without leaving the test, so the remaining speeds are still tried.
      ADD_FAILURE() << speed;
    } catch (const VaroreDezError& error) {
      EXPECT_EQ(error.kind(), VaroreDezError::Kind::inputProcessingFailed) << speed;
    }
  }
  // Both styles have a wrong length here, and the message names style_s: it is checked first. The
  // next call gives a valid style_s to reach the check of style_timbre.
  EXPECT_EQ(failure([&] {
              VaroreDezSynthesizer::synthesize({0, 1, 0}, std::vector<float>(127), std::vector<float>(64), 1, store);
            }),
            "VaroreDez voice pack is invalid: style_s must be length 128, got 127");
  EXPECT_EQ(failure([&] {
              VaroreDezSynthesizer::synthesize({0, 1, 0}, style(1), std::vector<float>(64), 1, store);
            }),
            "VaroreDez voice pack is invalid: style_timbre must be length 128, got 64");
}

TEST_F(VaroreDezSynthesizerTest, CapsTheAcousticFramesAndRefusesNonFiniteDurations) {
  const auto owned = loadedStore();
  VaroreDezModelStore& store = *owned;
  // One token of id 0 paced 1000: 2000 frames exactly, which passes.
  EXPECT_EQ(VaroreDezSynthesizer::synthesize({0}, style(1000), style(0.25f), 1, store).acousticFrames, 2000);
  try {
    VaroreDezSynthesizer::synthesize({0, 0, 0}, style(333.5f), style(0.25f), 1, store);  // 3 × 667 = 2001
    FAIL();
  } catch (const VaroreDezError& error) {
    EXPECT_EQ(error.kind(), VaroreDezError::Kind::acousticFramesExceedCap);
    EXPECT_STREQ(error.what(), "VaroreDez PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
  }
  // A NaN pace turns the predicted durations into NaN. These must be refused before rounding,
  // because no frame count can be made from them.
  EXPECT_EQ(failure([&] {
              VaroreDezSynthesizer::synthesize({0, 1, 0}, style(std::nanf("")), style(0.25f), 1, store);
            }),
            VaroreDezError::nonFiniteModelOutput("postAlbert", "duration").what());
}

TEST(VaroreDezDurations, RoundHalvesAwayFromZeroIntoOneTo2000) {
  const std::vector<float> values{0.2f, 1.5f, 2.5f, -3.0f, 0.4f, 1.4f, -7.0f, 2000.4f, 1e9f};
  // 2.5 becomes 3, where rounding halves to even would give 2. Results below one are raised to 1,
  // so 0.2 and -7 still get a frame, and 2000.4 and 1e9 end at 2000.
  EXPECT_EQ(VaroreDezSynthesizer::predictedDurations(values), (Ids{1, 2, 3, 1, 1, 1, 1, 2000, 2000}));
  EXPECT_TRUE(VaroreDezSynthesizer::predictedDurations({}).empty());
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    // The bad value sits between two good ones, so checking only the first or last element would
    // miss it.
    const std::vector<float> withOne{1.0f, bad, 3.0f};
    EXPECT_THROW(VaroreDezSynthesizer::predictedDurations(withOne), VaroreDezError);
  }
}

TEST(VaroreDezArrays, ReadsPaddedHalfTensorsElementByElement) {
  // Two rows of three halves with rows padded to four elements.
  std::vector<platform::dsp::Float16> storage(8, platform::dsp::Float16(-9.0f));
  platform::ml::MLMultiArray padded(storage.data(), {2, 3}, platform::ml::MLMultiArrayDataType::float16, {4, 1});
  for (int i = 0; i < 6; ++i) padded.setValue(i, i + 0.5);
  EXPECT_FALSE(VaroreDezArrays::isContiguous(padded));
  EXPECT_EQ(VaroreDezArrays::readFloats(padded), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));
  // A copy in either precision is dense and holds the same values.
  const auto single = VaroreDezArrays::float32Array({1, 6}, padded);
  EXPECT_TRUE(VaroreDezArrays::isContiguous(*single));
  EXPECT_EQ(VaroreDezArrays::readFloats(*VaroreDezArrays::float16Array({6}, *single)),
            VaroreDezArrays::readFloats(padded));
  // Axes of size one are never compared.
  platform::ml::MLMultiArray column(storage.data(), {1, 3, 1}, platform::ml::MLMultiArrayDataType::float16, {99, 1, 7});
  EXPECT_TRUE(VaroreDezArrays::isContiguous(column));
}

TEST_F(VaroreDezSynthesizerTest, RefusesAStageWithoutItsOutputAndStopsWhenCancelled) {
  const auto owned = loadedStore();
  const platform::net::CancellationToken token;
  token.cancel();
  {
    // The scope ends with this block, so the cancelled token does not reach the store work further
    // down.
    const platform::net::CancellationScope scope(token);
    EXPECT_THROW(VaroreDezSynthesizer::synthesize({0, 1, 0}, style(1), style(0.25f), 1, *owned),
                 platform::net::CancellationError);
  }

  // A tail whose output has another name does not load: the store names the tensor.
  vesk::testing::OnnxGraph tail("tail");
  tail.input("x_pre", vesk::testing::TensorType::Float, {1, "F", standin::varoreDezSamplesPerFrame})
      .output("samples", vesk::testing::TensorType::Float, {1, "F", standin::varoreDezSamplesPerFrame});
  tail.node("Identity", {"x_pre"}, {"samples"});
  fs::remove_all(folder / "KokoroTail.mlmodelc");
  vesk::testing::writeCompiledModel(folder / "KokoroTail.mlmodelc", tail);
  // A new store is needed, because the one loaded above would not read the changed folder again.
  VaroreDezModelStore store(models(), VaroreDezComputeUnits::cpuOnly(), VaroreDezVariant::english);
  EXPECT_EQ(failure([&] { store.loadIfNeeded(); }),
            "The model KokoroTail.mlmodelc does not fit what this build feeds it and reads from it: it has no output "
            "\"audio\" (Float32) (each model's tensors: docs/model-bundles.md).");
  EXPECT_FALSE(store.isLoaded());
}

TEST_F(VaroreDezSynthesizerTest, StoreLoadsOnceKeepsVoicesAndFailsWithoutABundle) {
  VaroreDezModelStore store(models(), VaroreDezComputeUnits::cpuOnly(), VaroreDezVariant::english);
  // Before loading, voices and vocabulary are refused with an error, not loaded on demand.
  EXPECT_EQ(failure([&] { store.voicePack("af_heart"); }),
            "VaroreDez model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
  EXPECT_EQ(failure([&] { store.vocabulary(); }), "VaroreDez model 'vocab.json' not loaded. Call initialize() first.");
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_TRUE(log.contains("Loaded voice pack 'af_heart'"));
  // The 35 entries are 26 letters, 3 punctuation marks and 6 Mandarin symbols.
  EXPECT_TRUE(log.contains("Loaded vocab (35 entries)"));
  log.clear();
  store.loadIfNeeded();
  EXPECT_TRUE(log.lines().empty());  // no download, no load, no message
  // The default voice is read during loading, any other on first request. Two requests must leave
  // one log line, which shows that the second is served from memory.
  EXPECT_EQ(store.voicePack("other"), store.voicePack("other"));
  EXPECT_EQ(vesk::testing::countLinesStartingWith("VaroreDezModelStore", "Loaded voice pack 'other'"), 1);
  EXPECT_EQ(failure([&] { store.mandarinG2PPipeline(); }),
            "VaroreDez input processing failed: Mandarin G2P requested on a non-mandarin store");
  // Cleanup drops the loaded state, so the next loadIfNeeded starts over and looks at the folder
  // again.
  store.cleanup();
  EXPECT_FALSE(store.isLoaded());
  EXPECT_THROW(store.model(VaroreDezStage::albert), VaroreDezError);

  // The cache check now misses the bundle and asks the hub, which is offline here.
  fs::remove_all(folder / "KokoroTail.mlmodelc");
  EXPECT_THROW(store.loadIfNeeded(), DownloadError);
  // A failed reload must leave the store unloaded, with no stage available, even though the other
  // bundles are still on disk.
  EXPECT_FALSE(store.isLoaded());
  EXPECT_EQ(failure([&] { store.model(VaroreDezStage::albert); }),
            "VaroreDez model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
}

}  // namespace
