/*
 * Pins down the value types around the detector without running a model: the defaults and range
 * checks of the configuration, the pair of thresholds derived from it, the conversion from seconds
 * to samples, the zeroed starting states and the error texts. Configuration fields can be assigned
 * freely after construction, so the checks are exercised both through the constructor and through
 * validate(). The segmentation and streaming results depend on these defaults and conversions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Corvane/VAD/VadConfig.hpp"
#include "Corvane/VAD/VadError.hpp"
#include "Corvane/VAD/VadTypes.hpp"

namespace corvane {
namespace {

// Segmentation defaults are compared as one whole value, so a change to a single field fails here.
// The constructor takes its arguments by position, mostly as plain numbers, so two swapped
// durations would still compile.
TEST(VadConfigTest, PresetsHoldTheDocumentedValues) {
  const VadConfig config = VadConfig::default_();
  EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85f);
  EXPECT_FALSE(config.debugMode);
  EXPECT_EQ(config.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

  const VadSegmentationConfig segmentation = VadSegmentationConfig::default_();
  EXPECT_EQ(segmentation, VadSegmentationConfig(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true));
}

TEST(VadConfigTest, NegativeThresholdFollowsTheBaseAndNeverDropsBelowOnePercent) {
  const VadSegmentationConfig config = VadSegmentationConfig::default_();
  EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.85f - 0.15f);
  EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);
  const VadThresholds pair = config.thresholds(0.85f);
  EXPECT_FLOAT_EQ(pair.positive, 0.85f);
  EXPECT_FLOAT_EQ(pair.negative, 0.85f - 0.15f);
}

// Once a negative threshold is set, the base of 0.85 no longer matters: the positive one becomes
// 0.4 + 0.15 = 0.55. With 0.95 the sum is 1.10, above any probability, and is held at 1.0.
TEST(VadConfigTest, AnExplicitNegativeThresholdSetsThePositiveOneAboveItCappedAtOne) {
  VadSegmentationConfig config;
  config.negativeThreshold = 0.4f;
  VadThresholds pair = config.thresholds(0.85f);
  EXPECT_FLOAT_EQ(pair.positive, 0.55f);
  EXPECT_FLOAT_EQ(pair.negative, 0.4f);
  config.negativeThreshold = 0.95f;
  pair = config.thresholds(0.85f);
  EXPECT_FLOAT_EQ(pair.positive, 1.0f);
  EXPECT_FLOAT_EQ(pair.negative, 0.95f);
}

// The bounds themselves are valid for the negative threshold, 0 and 1 alike. Infinity is accepted
// as the maximum speech duration, where it means no limit, but refused as a minimum silence; NaN
// is refused for both durations it is tried on.
TEST(VadConfigTest, ConstructionRefusesValuesOutOfRange) {
  struct Case {
    const char* what;
    void (*change)(VadSegmentationConfig&);
    bool valid;
  };
  const Case cases[] = {
      {"unlimited speech", [](auto& c) { c.maxSpeechDuration = std::numeric_limits<double>::infinity(); }, true},
      {"zero max speech", [](auto& c) { c.maxSpeechDuration = 0; }, false},
      {"negative threshold 0", [](auto& c) { c.negativeThreshold = 0.0f; }, true},
      {"negative threshold 1", [](auto& c) { c.negativeThreshold = 1.0f; }, true},
      {"negative threshold 1.01", [](auto& c) { c.negativeThreshold = 1.01f; }, false},
      {"split threshold above 1", [](auto& c) { c.silenceThresholdForSplit = 1.5f; }, false},
      {"split threshold below 0", [](auto& c) { c.silenceThresholdForSplit = -0.1f; }, false},
      {"negative min speech", [](auto& c) { c.minSpeechDuration = -0.01; }, false},
      {"negative min silence", [](auto& c) { c.minSilenceDuration = -1; }, false},
      {"negative padding", [](auto& c) { c.speechPadding = -0.1; }, false},
      {"negative offset", [](auto& c) { c.negativeThresholdOffset = -0.1f; }, false},
      {"negative candidate minimum", [](auto& c) { c.minSilenceAtMaxSpeech = -1; }, false},
      {"NaN padding", [](auto& c) { c.speechPadding = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"NaN max speech", [](auto& c) { c.maxSpeechDuration = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"infinite min silence", [](auto& c) { c.minSilenceDuration = std::numeric_limits<double>::infinity(); }, false},
  };
  for (const auto& testCase : cases) {
    VadSegmentationConfig config;
    testCase.change(config);
    // Passes the changed fields back through the constructor, because assigning them ran no check.
    // It is a lambda so that the throw happens inside the EXPECT macros rather than before them.
    const auto construct = [&] {
      return VadSegmentationConfig(config.minSpeechDuration, config.minSilenceDuration, config.maxSpeechDuration,
                                   config.speechPadding, config.silenceThresholdForSplit, config.negativeThreshold,
                                   config.negativeThresholdOffset, config.minSilenceAtMaxSpeech,
                                   config.useMaxPossibleSilenceAtMaxSpeech);
    };
    if (testCase.valid) {
      EXPECT_NO_THROW(construct()) << testCase.what;
    } else {
      EXPECT_THROW(construct(), VadError) << testCase.what;
      // validate() has to refuse the same values for a configuration that was edited after it was
      // built.
      EXPECT_THROW(config.validate(), VadError) << testCase.what;
    }
  }
}

TEST(VadTypesTest, SegmentConvertsSecondsToSamplesWithoutLosingASample) {
  const VadSegment segment{0.5, 1.25};
  EXPECT_DOUBLE_EQ(segment.duration(), 0.75);
  // From 0.5 s to 1.25 s is sample 8,000 to sample 20,000, hence 12,000.
  EXPECT_EQ(segment.sampleCount(16000), 12000);
  // 1,001 / 16,000 × 16,000 lies just below 1,001 in double precision.
  const VadSegment odd{1001.0 / 16000, 123457.0 / 16000};
  // Truncating the product would give 1,000 and shift the boundary by one sample.
  EXPECT_EQ(odd.startSample(16000), 1001);
  EXPECT_EQ(odd.endSample(16000), 123457);
  // Converting an infinite or far too large double to an integer is undefined behaviour in C++, so
  // the range must be checked before the cast.
  EXPECT_THROW(VadSegment({std::numeric_limits<double>::infinity(), 1}).startSample(16000), std::out_of_range);
  EXPECT_THROW(VadSegment({0, 1e300}).endSample(16000), std::out_of_range);
}

TEST(VadTypesTest, InitialStatesAreZeroAndUntriggered) {
  const VadState state = VadState::initial();
  EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0f));
  EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0f));
  EXPECT_EQ(state.context, std::vector<float>(64, 0.0f));
  const VadStreamState stream = VadStreamState::initial();
  EXPECT_EQ(stream.modelState, state);
  EXPECT_FALSE(stream.triggered);
  EXPECT_FALSE(stream.tempEndSample);
  EXPECT_EQ(stream.processedSamples, 0);
  // The outer parentheses are needed because the preprocessor would otherwise split the braced
  // list at its commas.
  EXPECT_TRUE((VadStreamEvent{VadStreamEvent::Kind::speechStart, 0, std::nullopt}.isStart()));
  EXPECT_TRUE((VadStreamEvent{VadStreamEvent::Kind::speechEnd, 0, std::nullopt}.isEnd()));
}

TEST(VadTypesTest, ErrorsDescribeThemselves) {
  EXPECT_STREQ(VadError::modelProcessingFailed("No VAD output").what(), "Model processing failed: No VAD output");
  EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
  EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
  // A broken segmentation rule names its field.
  VadSegmentationConfig config;
  config.speechPadding = -0.1;
  try {
    config.validate();
    // Without this line a validate() that returned normally would skip the catch block and the
    // test would pass unnoticed.
    ADD_FAILURE() << "validated";
  } catch (const VadError& error) {
    EXPECT_EQ(error.kind(), VadError::Kind::invalidConfiguration);
    EXPECT_STREQ(error.what(), "Invalid configuration: speechPadding must be finite and at least 0");
  }
}

}  // namespace
}  // namespace corvane
