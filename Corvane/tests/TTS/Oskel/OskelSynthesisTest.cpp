#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"
#include "Corvane/TTS/Oskel/OskelSynthesizer.hpp"
#include "Corvane/tests/TTS/Oskel/OskelStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/Failure.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using standin::OskelEncoderOptions;
using vesk::testing::failure;
using vesk::testing::TensorType;

// Token ids with a blank before, between and after them, as the manager hands them over.
std::vector<std::int32_t> oskelInterspersed(const std::vector<std::int32_t>& ids) {
  // n ids become 2n + 1 tokens: {50, 156, 86} gives 0, 50, 0, 156, 0, 86, 0.
  std::vector<std::int32_t> tokens{0};
  for (const std::int32_t id : ids) tokens.insert(tokens.end(), {id, 0});
  return tokens;
}

// The runs of frames the stand-ins speak for `tokens` at speed 1.
std::vector<std::pair<int, int>> oskelExpectedRuns(const std::vector<std::int32_t>& tokens) {
  // One run per token, unmerged, so this matches the decoder's output only when no two
  // neighbouring tokens are equal.
  std::vector<std::pair<int, int>> runs;
  for (const std::int32_t id : tokens) runs.emplace_back(id, standin::oskelStandInFrames(id));
  return runs;
}

class OskelSynthesisTest : public testing::TemporaryHomeTest {
 protected:
  fs::path models() const { return dir.path() / "models"; }
  // The layout the store expects below a caller's folder: repository name, then variant.
  fs::path repository() const { return models() / "oskel-v2-coreml" / "nano"; }

  // Rewrites the repository on each call, so a test can ask for encoders with different options in
  // turn. The store has to be loaded here, since synthesizing with an unloaded one throws
  // notInitialized.
  OskelSynthesizer synthesizer(const OskelEncoderOptions& options = {}) {
    standin::writeOskelRepository(repository(), OskelVariant::nano, options);
    auto store = std::make_shared<OskelModelStore>(OskelVariant::nano, models(), MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    return {store, OskelVariant::nano};
  }
};

TEST_F(OskelSynthesisTest, SpeaksEachTokenForItsPredictedFramesInTheSmallestBucket) {
  const OskelSynthesizer oskel = synthesizer();
  EXPECT_TRUE(log.contains("Oskel nano models found in cache at " + repository().string()));
  EXPECT_TRUE(log.contains("Oskel nano encoder loaded from " + repository().string()));

  const std::vector<std::int32_t> tokens = oskelInterspersed({50, 156, 86});
  const std::vector<float> audio = oskel.synthesize(tokens, 0.667f, 1.0f, 7);
  const auto frames = standin::decodeOskelAudio(audio);
  EXPECT_EQ(standin::oskelRuns(frames), oskelExpectedRuns(tokens));
  const std::size_t total = frames.size();  // 1 + 3 + 1 + 1 + 1 + 3 + 1
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(audio.size(), total * OskelConstants::hopLength);  // cut from the bucket's 256 frames
  // The mask counts the 11 spoken frames, not the 256 of the bucket.
  for (const auto& frame : frames) EXPECT_EQ(frame.spokenFrames, 11);
  EXPECT_TRUE(log.contains("Oskel nano synthesizer bucket f256 loaded"));
  EXPECT_EQ(audio.front(), 0.0f);
  EXPECT_EQ(audio.back(), 0.0f);

  // The noise follows the seed: channel 1 carries it into each frame's value.
  EXPECT_EQ(oskel.synthesize(tokens, 0.667f, 1.0f, 7), audio);
  EXPECT_NE(oskel.synthesize(tokens, 0.667f, 1.0f, 8), audio);
  // Seed 0 is replaced by this constant, so both produce the same noise.
  EXPECT_EQ(oskel.synthesize(tokens, 0.667f, 1.0f, 0), oskel.synthesize(tokens, 0.667f, 1.0f, 0x9E3779B97F4A7C15ull));
  // At noise scale 0 the mean alone remains. Frame 1 is the first of token 50, and 50 / 256 is
  // exact in float, which allows the strict comparison.
  const auto quiet = standin::decodeOskelAudio(oskel.synthesize(tokens, 0.0f, 1.0f, 7));
  EXPECT_EQ(quiet[1].value, 50.0f / 256);
  EXPECT_NE(frames[1].value, quiet[1].value);

  // Speed 2 halves every duration before rounding up: 0.5 + id mod 4 frames become 1 or 2.
  std::vector<std::pair<int, int>> halved;
  // Remainders 0 and 1 give 0.25 and 0.75, rounded up to 1; remainders 2 and 3 give 1.25 and 1.75,
  // rounded up to 2.
  for (const std::int32_t id : tokens) halved.emplace_back(id, id % 4 >= 2 ? 2 : 1);
  EXPECT_EQ(standin::oskelRuns(standin::decodeOskelAudio(oskel.synthesize(tokens, 0.667f, 2.0f, 7))), halved);
}

TEST_F(OskelSynthesisTest, PadsTheLatentToTheBucketAndMasksTheRest) {
  const OskelSynthesizer oskel = synthesizer();
  struct Case {
    std::size_t tokens;
    int bucket;
  };
  // The sizes sit on the edges: 256 frames fill their bucket, 257 need the next one, and 512 is
  // the largest token count accepted. At 257 the mask must count 257 ones although the latent is
  // padded to 384.
  for (const Case& c : {Case{256, 256}, Case{257, 384}, Case{512, 512}}) {
    const std::vector<std::int32_t> blanks(c.tokens, 0);  // one frame each
    const auto frames = standin::decodeOskelAudio(oskel.synthesize(blanks, 0.667f, 1.0f, 1));
    ASSERT_EQ(frames.size(), c.tokens);
    EXPECT_EQ(frames.back().spokenFrames, static_cast<int>(c.tokens));
    EXPECT_TRUE(log.contains("Oskel nano synthesizer bucket f" + std::to_string(c.bucket) + " loaded"));
  }
  // 512 tokens of 3.5 frames at speed 0.4: 9 frames each.
  const std::vector<std::int32_t> longest(512, 3);
  // Id 3 lasts 3.5 / 0.4 = 8.75 frames, rounded up to 9, and 512 × 9 = 4608 exceeds the largest
  // bucket of 2048.
  EXPECT_EQ(failure<OskelError>([&] { oskel.synthesize(longest, 0.667f, 0.4f, 1); }),
            OskelError::durationOverflow(4608, 2048).what());
}

TEST_F(OskelSynthesisTest, RefusesTokenCountsAndSettingsOutOfRange) {
  const OskelSynthesizer oskel = synthesizer();
  const std::vector<std::int32_t> tokens = oskelInterspersed({50});
  EXPECT_EQ(failure<OskelError>([&] { oskel.synthesize({}, 0.667f, 1.0f, 1); }),
            "Oskel input processing failed: token count 0 out of range (1...512)");
  EXPECT_EQ(failure<OskelError>([&] { oskel.synthesize(std::vector<std::int32_t>(513, 0), 0.667f, 1.0f, 1); }),
            "Oskel input processing failed: token count 513 out of range (1...512)");
  // Negative zero compares equal to zero and NaN fails every ordering test, so a plain `speed < 0`
  // check would let both through.
  for (const float speed : {0.0f, -0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
    EXPECT_TRUE(failure<OskelError>([&] {
                  oskel.synthesize(tokens, 0.667f, speed, 1);
                }).starts_with("Oskel input processing failed: speed must be positive and finite, got "))
        << speed;
  EXPECT_EQ(failure<OskelError>([&] { oskel.synthesize(tokens, std::nanf(""), 1.0f, 1); }),
            "Oskel input processing failed: noise scale must be finite, got nan");

  // The arguments are valid here, so the error can come only from the store that was never loaded.
  OskelSynthesizer unloaded{std::make_shared<OskelModelStore>(OskelVariant::nano, models(), MLComputeUnits::cpuOnly),
                            OskelVariant::nano};
  EXPECT_EQ(failure<OskelError>([&] { unloaded.synthesize(tokens, 0.667f, 1.0f, 1); }),
            OskelError::notInitialized().what());
}

TEST_F(OskelSynthesisTest, DurationsThatRoundToNothingOrAreNotFiniteAreRefused) {
  struct Case {
    float logw;
    float speed;
    // Holding success and failure in one string lets a single table cover both.
    std::string outcome;  // the error, or the frames of each token
  };
  // Any positive duration, even 1e-30, rounds up to one frame. exp(-200) is below the smallest
  // float and becomes 0, and exp(100) is above the largest and becomes inf. exp(50) is finite, but
  // at about 5.2e21 it does not fit a 64-bit integer, so it has to be refused before conversion.
  const std::vector<Case> cases{
      {std::log(3.0f), 2.0f, "2 frames"},  // 1.5 rounds up
      {std::log(1e-30f), 1.0f, "1 frames"},
      {-200.0f, 1.0f, "Oskel input processing failed: predicted zero total duration"},  // exp underflows to 0
      {std::nanf(""), 1.0f, "Oskel input processing failed: predicted duration of token 0 is nan frames"},
      {100.0f, 1.0f, "Oskel input processing failed: predicted duration of token 0 is inf frames"},
      {50.0f, 1.0f, "Oskel input processing failed: predicted duration of token 0 is 5.1847055e+21 frames"},
  };
  for (const Case& c : cases) {
    // The log duration is a constant inside the graph, so each case needs a newly written encoder.
    const OskelSynthesizer oskel = synthesizer({.constantLogw = c.logw});
    std::string outcome;
    try {
      const auto runs = standin::oskelRuns(
          standin::decodeOskelAudio(oskel.synthesize(std::vector<std::int32_t>{7}, 0.667f, c.speed, 1)));
      outcome = std::to_string(runs.at(0).second) + " frames";
    } catch (const OskelError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.logw;
  }
}

TEST_F(OskelSynthesisTest, ReadsHalfAndDoublePrecisionOutputsAndChecksThemFirst) {
  const std::vector<std::int32_t> tokens = oskelInterspersed({17, 98, 176});
  // The ids over 256 are exact in half precision too, and durations lie half a frame from a whole
  // number, so the coarser logarithm does not change the rounded count.
  for (const TensorType type : {TensorType::Float16, TensorType::Double}) {
    const OskelSynthesizer oskel = synthesizer({.outputType = type});
    EXPECT_EQ(standin::oskelRuns(standin::decodeOskelAudio(oskel.synthesize(tokens, 0.667f, 1.0f, 3))),
              oskelExpectedRuns(tokens));
  }
  EXPECT_EQ(
      failure<OskelError>([&] { synthesizer({.outputType = TensorType::Int32}).synthesize(tokens, 0.667f, 1.0f, 3); }),
      "Oskel CoreML prediction failed: unsupported dtype for 'm_p'");

  // An encoder whose statistics cover 10 tokens, not 512, is refused before they are read.
  const int channels = OskelConstants::interChannels(OskelVariant::nano);
  // The statistics are constants of the wrong length: 128 channels × 10 = 1280 values where 128 ×
  // 512 = 65536 are expected.
  vesk::testing::OnnxGraph shortEncoder("short_encoder");
  shortEncoder.input("tokens", TensorType::Int32, {1, 512})
      .input("x_mask", TensorType::Float, {1, 1, 512})
      .output("m_p", TensorType::Float, {1, channels, 10})
      .output("logs_p", TensorType::Float, {1, channels, 10})
      .output("logw", TensorType::Float, {1, 1, 512})
      .initializer(
          vesk::testing::OnnxTensor::floats("statistics", {1, channels, 10}, std::vector<float>(channels * 10, 0.0f)));
  shortEncoder.node("Identity", {"statistics"}, {"m_p"});
  shortEncoder.node("Identity", {"statistics"}, {"logs_p"});
  // Gives the durations their proper shape, which leaves the statistics as the one thing wrong.
  shortEncoder.node("Identity", {"x_mask"}, {"logw"});
  // Called to write a complete repository, whose encoder is then swapped. The new encoder is read
  // through a second store, loaded after the swap.
  const OskelSynthesizer oskel = synthesizer();
  fs::remove_all(repository() / "encoder.mlmodelc");
  vesk::testing::writeCompiledModel(repository() / "encoder.mlmodelc", shortEncoder);
  OskelSynthesizer shortOne{std::make_shared<OskelModelStore>(OskelVariant::nano, models(), MLComputeUnits::cpuOnly),
                            OskelVariant::nano};
  shortOne.store->loadIfNeeded();
  EXPECT_EQ(failure<OskelError>([&] { shortOne.synthesize(tokens, 0.667f, 1.0f, 3); }),
            "Oskel CoreML prediction failed: output 'm_p' holds 1280 values, expected 65536");
}

TEST_F(OskelSynthesisTest, ClampsEverySampleToTheUnitRange) {
  const OskelSynthesizer oskel = synthesizer();
  // The noise channel's deviation of 1/8192 scaled far past 1.
  const std::vector<float> audio = oskel.synthesize(oskelInterspersed({60, 61}), 1e6f, 1.0f, 5);
  int atPlus = 0, atMinus = 0;
  for (const float sample : audio) {
    ASSERT_LE(std::abs(sample), 1.0f);
    atPlus += sample == 1.0f;
    atMinus += sample == -1.0f;
  }
  EXPECT_GT(atPlus, 0);
  EXPECT_GT(atMinus, 0);
}

TEST_F(OskelSynthesisTest, StoreLoadsBucketsOnDemandAndNamesWhatIsWrong) {
  standin::writeOskelRepository(repository(), OskelVariant::nano);
  OskelModelStore store(OskelVariant::nano, models(), MLComputeUnits::cpuOnly);
  EXPECT_EQ(failure<OskelError>([&] { store.synthesizer(300); }), OskelError::notInitialized().what());
  EXPECT_EQ(failure<OskelError>([&] { store.encoder(); }), OskelError::notInitialized().what());
  // The frame count is checked before the loaded state: an unloaded store still reports the
  // overflow.
  EXPECT_EQ(failure<OskelError>([&] { store.synthesizer(2049); }), OskelError::durationOverflow(2049, 2048).what());
  store.loadIfNeeded();
  struct Case {
    std::int64_t frames;
    int bucket;
  };
  // Counts on both sides of a bucket's edge: 256 stays in its bucket and 257 moves up. No bucket
  // lies between 1025 and 2048.
  for (const Case& c : {Case{1, 256}, Case{256, 256}, Case{257, 384}, Case{1025, 2048}, Case{2048, 2048}})
    EXPECT_EQ(store.synthesizer(c.frames).bucket, c.bucket) << c.frames;
  // 300 and 384 frames share bucket 384, so the second request must return the model already
  // loaded.
  const auto first = store.synthesizer(300).model;
  EXPECT_EQ(store.synthesizer(384).model, first);

  // After unloading, buckets come back from the folder the store found; the encoder does not.
  store.unload();
  EXPECT_EQ(failure<OskelError>([&] { store.encoder(); }), OskelError::notInitialized().what());
  EXPECT_NE(store.synthesizer(300).model, first);

  // A bucket whose graph does not take the variant's latent, and a missing bucket.
  fs::remove_all(repository() / "synthesizer_f640.mlmodelc");
  // A readable graph with the right name and frame count but the channels of the other variant, so
  // it is the shape check that refuses it. Bucket 640 has not been requested before, so no loaded
  // model can hide the swapped file.
  vesk::testing::writeCompiledModel(repository() / "synthesizer_f640.mlmodelc",
                                    standin::oskelSynthesizerGraph(OskelVariant::micro, 640));
  EXPECT_TRUE(failure<OskelError>([&] { store.synthesizer(600); })
                  .starts_with("Oskel model synthesizer_f640.mlmodelc failed to load: The model "
                               "synthesizer_f640.mlmodelc does not fit"));
  fs::remove_all(repository() / "synthesizer_f768.mlmodelc");
  EXPECT_EQ(failure<OskelError>([&] { store.synthesizer(700); }),
            "Oskel model file not found: synthesizer_f768.mlmodelc");
  // A broken encoder file is named too, and nothing stays loaded.
  OskelModelStore broken(OskelVariant::nano, dir.path() / "broken", MLComputeUnits::cpuOnly);
  const fs::path brokenRepository = dir.path() / "broken" / "oskel-v2-coreml" / "nano";
  standin::writeOskelRepository(brokenRepository, OskelVariant::nano);
  // Truncating keeps the file in place, so the repository still looks complete and the failure
  // comes from loading the encoder rather than from a missing file.
  std::ofstream(brokenRepository / "encoder.mlmodelc" / "model.onnx", std::ios::trunc) << "not a graph";
  EXPECT_TRUE(
      failure<OskelError>([&] { broken.loadIfNeeded(); }).starts_with("Oskel model encoder.mlmodelc failed to load: "));
  EXPECT_EQ(failure<OskelError>([&] { broken.encoder(); }), OskelError::notInitialized().what());
}

}  // namespace
}  // namespace corvane
