/*
 * Checks the parts of Parakeet transcription that need no model: sample arithmetic, configuration
 * limits, results and their JSON form, the grouping of tokens into words, and the texts of
 * summaries and errors. The tests share no state, and each builds its own values. Most compare
 * against exact numbers or strings, so changing a default, a rounding rule or a message means
 * changing the expectation here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/ASRConfig.hpp"
#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/ASRResult.hpp"

using namespace corvane;

// A frame covers 1280 samples and a started frame counts whole: 240000 / 1280 = 187.5 gives 188,
// and 1281 samples give 2. The minimum is 0.3 s at the given rate, so 16000 gives 4800.
TEST(ASRConstantsTest, FrameAndMinimumArithmetic) {
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
  EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(8000), 2400);
}

TEST(ASRConfigTest, DefaultPresetAndClamps) {
  const ASRConfig& preset = ASRConfig::default_();
  EXPECT_EQ(preset.sampleRate, 16000);
  EXPECT_EQ(preset.tdtConfig, (TdtConfig{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5}));
  EXPECT_EQ(preset.encoderHiddenSize, 1024);
  EXPECT_EQ(preset.parallelChunkConcurrency, 4);
  EXPECT_TRUE(preset.streamingEnabled);
  // 480000 samples are 30 s at the preset's 16000 Hz.
  EXPECT_EQ(preset.streamingThreshold, 480000);
  EXPECT_TRUE(preset.melChunkContext);
  EXPECT_FALSE(preset.dualDecodeArbitration);
  EXPECT_TRUE(preset.seamGapRepair);
  EXPECT_EQ(preset.seamGapRepairMinGapSeconds, 1.5);

  // Zero and negative concurrency are raised to 1, so there is at least one worker's share to run
  // with.
  EXPECT_EQ(ASRConfig(16000, {}, 1024, 0).parallelChunkConcurrency, 1);
  EXPECT_EQ(ASRConfig(16000, {}, 1024, -3).parallelChunkConcurrency, 1);
  // The gap is the last positional parameter, so the ones before it are repeated with the preset's
  // values.
  auto gap = [](double seconds) {
    return ASRConfig(16000, {}, 1024, 4, true, 480000, true, false, true, seconds).seamGapRepairMinGapSeconds;
  };
  EXPECT_EQ(gap(0.2), 0.5);
  // NaN compares false with everything, so a clamp written with its comparison the other way round
  // could let it through; the minimum of 0.5 is expected instead.
  EXPECT_EQ(gap(NAN), 0.5);
  EXPECT_EQ(gap(2.0), 2.0);
}

TEST(ASRResultTest, RtfxAndRescoring) {
  ASRResult result{"hi", 0.9f, 30.0, 1.5, std::nullopt, std::nullopt, std::vector<std::string>{"a"}, std::nullopt};
  // Audio length over processing time: 30.0 / 1.5 = 20. A processing time of zero gives infinity,
  // not an error.
  EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);
  result.processingTime = 0;
  EXPECT_TRUE(std::isinf(result.rtfx()));

  // Returns a changed copy. Passing nullopt clears the detected terms, which held "a", and does
  // not mean "keep the old ones"; the duration is carried over.
  ASRResult rescored = result.withRescoring("new", std::nullopt, std::nullopt);
  EXPECT_EQ(rescored.text, "new");
  EXPECT_FALSE(rescored.ctcDetectedTerms.has_value());
  EXPECT_EQ(rescored.duration, 30.0);
}

TEST(ASRResultTest, JsonRoundTripAndOptionalMembers) {
  ASRResult result{"hello",
                   0.75f,
                   2.5,
                   0.5,
                   std::vector<TokenTiming>{{" hel", 5, 0.0, 0.08, 0.5f}},
                   ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 4.0f, 12.5f, std::nullopt},
                   std::nullopt,
                   std::vector<std::string>{"x"}};
  // Empty optionals are left out of the object and not written as null, also inside the nested
  // metrics.
  nlohmann::json json = result;
  EXPECT_FALSE(json.contains("ctcDetectedTerms"));
  EXPECT_FALSE(json["performanceMetrics"].contains("gpuUtilization"));
  EXPECT_EQ(json.get<ASRResult>(), result);

  // Reading is more lenient than writing: a null member counts as absent and an unknown key is
  // ignored. Writing the value back then drops the tokenTimings key.
  nlohmann::json bare = {
      {"text", ""},  {"confidence", 0.1}, {"duration", 1.0}, {"processingTime", 0.2}, {"tokenTimings", nullptr},
      {"unknown", 3}};
  EXPECT_FALSE(bare.get<ASRResult>().tokenTimings.has_value());
  EXPECT_FALSE(nlohmann::json(bare.get<ASRResult>()).contains("tokenTimings"));

  // Duration is required, and the exception has to name it so that a bad file can be diagnosed.
  bare.erase("duration");
  try {
    (void)bare.get<ASRResult>();
    FAIL() << "decoding without a duration must fail";
  } catch (const nlohmann::json::exception& error) {
    EXPECT_NE(std::string(error.what()).find("duration"), std::string::npos);
  }
  nlohmann::json wrongKind = {{"word", 3}, {"startTime", 0}, {"endTime", 1}};
  EXPECT_THROW((void)wrongKind.get<WordTiming>(), nlohmann::json::exception);
}

TEST(ASRResultTest, BuildWordTimings) {
  struct Case {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
  };
  const std::vector<Case> cases = {
      {"marks start words, blanks skipped",
       {{" Hel", 1, 0.0, 0.08, 1},
        {"lo", 2, 0.08, 0.24, 1},
        {"<blank>", 3, 0.24, 0.3, 1},
        {" world", 4, 0.40, 0.56, 1}},
       {{"Hello", 0.0, 0.24}, {"world", 0.40, 0.56}}},
      {"leading unmarked token starts a word",
       {{"lo", 1, 0.1, 0.2, 1}, {" you", 2, 0.2, 0.3, 1}},
       {{"lo", 0.1, 0.2}, {"you", 0.2, 0.3}}},
      {"lone mark opens an empty word", {{"\u2581", 1, 0.0, 0.08, 1}, {"ok", 2, 0.08, 0.16, 1}}, {{"ok", 0.08, 0.16}}},
      {"pads only", {{"<pad>", 1, 0, 1, 1}, {"", 2, 1, 2, 1}}, {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRResultTest, PerformanceSummary) {
  // Seconds are printed with three decimals and the other figures with one: 0.1234 becomes 0.123
  // and 12.34 becomes 12.3.
  ASRPerformanceMetrics metrics{0.1234, 1, 2, 3.5, 12.34f, 100.0f, std::nullopt};
  EXPECT_EQ(metrics.summary(),
            "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 1.000s\n- Decoder: 2.000s\n- Total: 3.500s\n"
            "- RTFx: 12.3x real-time\n- Peak Memory: 100.0 MB\n- GPU Utilization: N/A");
  metrics.gpuUtilization = 45;
  EXPECT_TRUE(metrics.summary().ends_with("GPU Utilization: 45.0%"));
}

TEST(ASRErrorTest, Descriptions) {
  // The error is a temporary that lives until the comparison ends. Keeping the pointer from what()
  // beyond the statement could leave it dangling.
  EXPECT_STREQ(ASRError::processingFailed("boom").what(), "ASR processing failed: boom");
  EXPECT_STREQ(ASRError::unsupportedPlatform("nope").what(), "nope");
  EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "missing").what(),
               "Failed to access audio file at /tmp/a.wav: missing");
  EXPECT_STREQ(ASRError::streamingConversionFailed("bad").what(), "Streaming audio conversion failed: bad");
  EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
  // 300 ms at 16 kHz are the 4800 samples that minimumRequiredSamples gives, so the two have to
  // change together.
  EXPECT_STREQ(ASRError::invalidAudioData().what(),
               "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  EXPECT_EQ(ASRError::processingFailed("x").kind(), ASRError::Kind::processingFailed);
}
