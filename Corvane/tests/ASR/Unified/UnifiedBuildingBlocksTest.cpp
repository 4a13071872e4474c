// The unified family's pieces: configuration, precision, front end, greedy decoder,
// streaming window plans and batch layout.
#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Corvane/tests/support/UnifiedStandIns.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
namespace unified = corvane::standin::unified;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Plan = UnifiedStreamingWindower::WindowPlan;

// Sets only the chunk and the look-ahead; the left context and all other fields keep their
// defaults.
UnifiedConfig geometry(int64_t chunk, int64_t right) { return {.chunkFrames = chunk, .rightFrames = right}; }

}  // namespace

TEST(UnifiedBuildingBlocksTest, ConfigurationAndPrecision) {
  const UnifiedConfig ms640 = geometry(7, 1);
  EXPECT_EQ(ms640.contextSuffix(), "70_7_1");
  // Latency counts the chunk and the look-ahead, (7 + 1) * 80 ms = 640. The window also holds the
  // left context: (70 + 7 + 1) * 1280 = 99840 samples.
  EXPECT_EQ(ms640.latencyMs(), 640);
  EXPECT_EQ(ms640.windowSamples(), 99840);
  EXPECT_EQ(geometry(13, 13).windowSamples(), 122880);

  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
  // Raw values are matched by exact case, and an unknown one gives an empty result, not a default.
  EXPECT_FALSE(unifiedEncoderPrecisionFromRawValue("FP16"));
  EXPECT_EQ(rawValue(allUnifiedEncoderPrecisions[0]), "int8");

  // Sizes that would divide by zero, loop without end or overflow are refused, by name.
  const struct {
    UnifiedConfig config;
    const char* field;
  } invalid[] = {{{.chunkFrames = 0}, "chunkFrames"},
                 {{.frameSamples = 0}, "frameSamples"},
                 {{.leftFrames = -1}, "leftFrames"},
                 {{.blankIdx = int64_t{1} << 40}, "blankIdx"},
                 {{.rightFrames = int64_t{1} << 40}, "rightFrames"}};
  for (const auto& row : invalid) {
    // Caught by hand because the message must also name the offending field, which a plain throw
    // assertion would not check.
    try {
      row.config.validate();
      ADD_FAILURE() << row.field;
    } catch (const ASRError& error) {
      EXPECT_NE(std::string(error.what()).find(row.field), std::string::npos) << error.what();
    }
  }
  EXPECT_NO_THROW(geometry(2, 0).validate());
}

TEST(UnifiedBuildingBlocksTest, FeaturesAreNormalisedOverTheFramesThatCarryAudio) {
  UnifiedMelExtractor extractor(128, 33280);
  // 33280 / 160 = 208 hops, and one frame more.
  ASSERT_EQ(extractor.totalFrames(), 209);
  std::vector<float> window(33280, 0.0f);
  for (std::size_t i = 0; i < 16000; ++i)
    window[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.01f * std::sin(1.3f * i);

  for (const int64_t valid : {int64_t{0}, int64_t{159}, int64_t{160}}) {
    // Below one hop nothing is valid; one valid frame normalises to 0.
    auto [mel, length] = extractor.features(window, valid);
    // Only whole hops count: 159 samples give 0 valid frames and 160 give 1. A single frame less
    // its own mean is 0, so all three cases yield zeros throughout.
    EXPECT_EQ(length->value(0), valid / 160);
    for (int64_t i = 0; i < mel->count(); ++i) ASSERT_EQ(mel->value(i), 0.0) << valid;
  }

  auto [mel, length] = extractor.features(window, 16000);
  ASSERT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, 209}));
  EXPECT_EQ(length->value(0), 100);
  for (const int64_t bin : {int64_t{3}, int64_t{40}, int64_t{127}}) {
    double sum = 0, squares = 0;
    // Only the 16000 / 160 = 100 valid frames enter the mean and the variance; if the 109 padding
    // frames were counted, both would shift.
    for (int64_t f = 0; f < 100; ++f) {
      sum += mel->value({0, bin, f});
      squares += mel->value({0, bin, f}) * mel->value({0, bin, f});
    }
    EXPECT_NEAR(sum / 100, 0.0, 1e-4) << bin;
    EXPECT_NEAR(squares / 99, 1.0, 1e-3) << bin;  // unbiased variance 1
    for (int64_t f = 100; f < 209; ++f) ASSERT_EQ(mel->value({0, bin, f}), 0.0) << "padding frame " << f;
  }
  // The window must have the length given at construction. Shorter audio comes padded, with its
  // real length as the second argument.
  EXPECT_THROW(extractor.features(std::vector<float>(100), 100), std::invalid_argument);
}

TEST(UnifiedBuildingBlocksTest, FeatureProvidersAnswerByNameShape) {
  auto a = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
  auto b = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
  auto c = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
  auto d = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
  const UnifiedDecoderFeatureProvider decoder(a, b, c, d);
  // The arrays are alike in shape and type, so the pointers are compared: swapped names or a
  // copied array would fail.
  EXPECT_EQ(decoder.featureValue("h_in")->multiArrayValue(), a);
  EXPECT_EQ(decoder.featureValue("c_in")->multiArrayValue(), b);
  EXPECT_EQ(decoder.featureValue("targets")->multiArrayValue(), c);
  EXPECT_EQ(decoder.featureValue("target_length")->multiArrayValue(), d);
  const UnifiedEncoderFeatureProvider encoder(a, b);
  EXPECT_EQ(encoder.featureValue("mel")->multiArrayValue(), a);
  EXPECT_EQ(encoder.featureValue("mel_length")->multiArrayValue(), b);
  const UnifiedJointDecisionFeatureProvider joint(a, b);
  EXPECT_EQ(joint.featureValue("encoder_step")->multiArrayValue(), a);
  EXPECT_EQ(joint.featureValue("decoder_step")->multiArrayValue(), b);
}

TEST(UnifiedBuildingBlocksTest, BatchLayout) {
  const UnifiedBatchLayout layout{UnifiedConfig{}};
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  // Windows step by 239360 - 32000 = 207360 samples, and another is added only while samples
  // remain uncovered. Two windows reach exactly 207360 + 239360 = 446720, whereas 239361 needs a
  // second one for a single sample.
  const struct {
    int64_t samples;
    std::vector<int64_t> starts;
  } rows[] = {
      {0, {}}, {1, {0}}, {239360, {0}}, {239361, {0, 207360}}, {446720, {0, 207360}}, {480000, {0, 207360, 414720}}};
  for (const auto& row : rows) EXPECT_EQ(layout.chunkStarts(row.samples), row.starts) << row.samples;
}

TEST(UnifiedBuildingBlocksTest, WindowPlans) {
  UnifiedStreamingWindower windower{geometry(13, 13)};
  // The first window needs a chunk and its look-ahead, (13 + 13) * 1280 = 33280 samples; one
  // sample less plans nothing.
  EXPECT_FALSE(windower.nextWindow(33279, false));
  EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13, false}));
  // Later windows advance by one chunk of 16640 samples, so this one ends at 33280 + 16640 =
  // 49920. The next would end at 66560, beyond the 60000 available.
  EXPECT_EQ(windower.nextWindow(60000, false), (Plan{0, 49920, 0, 13, false}));
  // Once a window would reach back further than 96 frames, its start moves on the grid.
  while (windower.consumedSamples < 133120) ASSERT_TRUE(windower.nextWindow(200000, false));
  EXPECT_EQ(windower.consumedSamples, 133120);
  // The window ends at 133120 + 16640 = 149760 and starts 96 frames, or 122880 samples, earlier at
  // 26880. The third field is that start in frames, 26880 / 1280 = 21.
  EXPECT_EQ(windower.peek(200000, false), (Plan{26880, 149760, 21, 13, false}));

  // A look does not consume: the same plan until it is committed.
  const auto plan = windower.peek(200000, false);
  EXPECT_EQ(windower.peek(200000, false), plan);
  windower.commit(*plan);
  EXPECT_EQ(windower.consumedSamples, 149760);

  // The final flush takes the rest without look-ahead, and nothing after it.
  EXPECT_EQ(windower.nextWindow(150000, true), (Plan{27120 / 1280 * 1280 + 1280, 150000, 22, 0, true}));
  // The flush closes the windower, however much audio follows. Its start, 150000 - 122880 = 27120,
  // was rounded up to the grid at 28160, frame 22, since rounding down would make the window
  // longer than 96 frames.
  EXPECT_FALSE(windower.nextWindow(400000, true));
  EXPECT_FALSE(windower.nextWindow(400000, false));

  UnifiedStreamingWindower empty{geometry(13, 13)};
  EXPECT_FALSE(empty.nextWindow(0, true));
  // Audio that ends where the last window ended is encoded once more without look-ahead.
  UnifiedStreamingWindower exact{geometry(13, 13)};
  ASSERT_TRUE(exact.nextWindow(33280, false));
  EXPECT_EQ(exact.nextWindow(33280, true), (Plan{0, 33280, 0, 0, true}));
}

namespace {

// A [1, 16, frames] encoder output with channel `channel` at `level` on the given frames.
std::shared_ptr<MLMultiArray> encoderFrames(int64_t frames, const std::vector<std::pair<int64_t, int>>& voiced,
                                            float level = 5.0f) {
  auto encoded =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, unified::channels, frames}, MLMultiArrayDataType::float32);
  for (const auto& [frame, channel] : voiced) encoded->setValue({0, channel, frame}, level);
  return encoded;
}

struct DecoderModels {
  // Declared first so that it is destroyed last, after the models loaded from its files.
  vesk::testing::TempDir dir;
  std::shared_ptr<platform::ml::MLModel> decoder, joint, jointWithoutToken;
  DecoderModels() {
    decoder = platform::ml::MLModel::load(
        vesk::testing::writeCompiledModel(dir.path() / "decoder.mlmodelc", unified::decoderGraph()));
    joint = platform::ml::MLModel::load(
        vesk::testing::writeCompiledModel(dir.path() / "joint.mlmodelc", unified::jointGraph()));
    jointWithoutToken = platform::ml::MLModel::load(vesk::testing::writeCompiledModel(
        dir.path() / "broken.mlmodelc", unified::jointGraph({.jointWithoutTokenId = true})));
  }
};

const DecoderModels& decoderModels() {
  // Loaded on first use and shared by the tests, which works because each UnifiedRnntDecoder keeps
  // its own state.
  static const DecoderModels models;
  return models;
}

std::vector<int64_t> tokensOf(const std::vector<UnifiedRnntDecoder::Emission>& emissions) {
  std::vector<int64_t> tokens;
  for (const auto& emission : emissions) tokens.push_back(emission.token);
  return tokens;
}

}  // namespace

TEST(UnifiedBuildingBlocksTest, DecoderCarriesTheInputsOfItsLastRun) {
  UnifiedRnntDecoder decoder(decoderModels().decoder, decoderModels().joint, UnifiedConfig{});
  const auto encoded = encoderFrames(6, {{0, 3}, {1, 3}, {2, 5}, {4, 7}});
  // An empty range runs the decoder once and keeps the state.
  EXPECT_TRUE(decoder.decode(*encoded, 2, 2, 0).empty());
  EXPECT_EQ(decoder.lastToken(), 1024);
  EXPECT_EQ(decoder.hState()->value(0), 0.0);

  const auto emissions = decoder.decode(*encoded, 0, 3, 40);
  ASSERT_EQ(emissions.size(), 2u);
  // The probability is copied from the result, so this line checks only the token and the frame.
  EXPECT_EQ(emissions[0], (UnifiedRnntDecoder::Emission{103, 40, emissions[0].prob}));
  EXPECT_EQ(emissions[1].token, 105);
  EXPECT_EQ(emissions[1].frame, 42);
  EXPECT_NEAR(emissions[1].prob, 1.0f / (1.0f + std::exp(-5.0f)), 1e-5);
  // The decoder ran three times (hidden counts runs); the state is the third run's input.
  EXPECT_EQ(decoder.lastToken(), 105);
  // The runs were fed the start token, 103 and 105. Two had finished before the third, so its
  // hidden input is 2 and its cell input is 103. The next call runs 105 again from these inputs;
  // keeping the third run's outputs would count that token twice.
  EXPECT_EQ(decoder.hState()->value(0), 2.0);
  EXPECT_EQ(decoder.cState()->value(0), 103.0);

  // The next call goes on from there: frame 3 repeats nothing, frame 4 is a new token.
  EXPECT_EQ(tokensOf(decoder.decode(*encoded, 3, 6, 43)), std::vector<int64_t>{107});
  decoder.reset();
  EXPECT_EQ(decoder.lastToken(), 1024);
  EXPECT_EQ(decoder.hState()->value(0), 0.0);
}

TEST(UnifiedBuildingBlocksTest, DecoderStopsAtTheSymbolLimitAndKeepsItsStateOnFailure) {
  UnifiedRnntDecoder decoder(decoderModels().decoder, decoderModels().joint, UnifiedConfig{});
  const auto repeated = decoder.decode(*encoderFrames(1, {{0, unified::repeatChannel}}), 0, 1, 7);
  // This channel yields a token at every step, so only the default limit of 10 symbols per frame
  // ends the loop. With a limit of 0, as below, nothing is emitted.
  ASSERT_EQ(repeated.size(), 10u);
  for (const auto& emission : repeated) EXPECT_EQ(emission.frame, 7);
  UnifiedRnntDecoder silent(decoderModels().decoder, decoderModels().joint, UnifiedConfig{.maxSymbolsPerFrame = 0});
  EXPECT_TRUE(silent.decode(*encoderFrames(1, {{0, unified::repeatChannel}}), 0, 1, 0).empty());

  UnifiedRnntDecoder broken(decoderModels().decoder, decoderModels().jointWithoutToken, UnifiedConfig{});
  try {
    broken.decode(*encoderFrames(2, {{0, 3}}), 0, 2, 0);
    ADD_FAILURE() << "decoded without token_id";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Unified joint decision missing token_id");
  }
  // A failed call must leave the token and the hidden state as they were, so that the same frames
  // can be decoded again.
  EXPECT_EQ(broken.lastToken(), 1024);
  EXPECT_EQ(broken.hState()->value(0), 0.0);
}
