/*
 * Checks the values, limits and messages that the sliding-window recognizer's settings promise.
 * The first test reads the presets and the copies derived from them, and follows one decoder
 * setting through asrConfig(). The second feeds validate() settings it must refuse and compares
 * the exact text thrown. The last checks the wording of the errors themselves, including those
 * that carry another exception.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

using namespace corvane;

TEST(SlidingWindowAsrConfigTest, PresetsAndTheirWindows) {
  const auto standard = SlidingWindowAsrConfig::default_();
  EXPECT_EQ(standard.chunkSeconds, 11.0);
  EXPECT_EQ(standard.hypothesisChunkSeconds, 2.0);
  EXPECT_EQ(standard.confirmationThreshold, 0.85);
  // The window is the chunk plus the context on both sides: (11 + 2 + 2) s at 16 kHz is 240000
  // samples. That is exactly the model's maximum, so validate() must accept equality.
  EXPECT_EQ(standard.windowSamples(), 240000);
  EXPECT_NO_THROW(standard.validate());
  const auto streaming = SlidingWindowAsrConfig::streaming();
  EXPECT_EQ(streaming.hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(streaming.confirmationThreshold, 0.80);
  EXPECT_EQ(streaming.windowSamples(), 240000);
  const auto custom = SlidingWindowAsrConfig::custom(1.5, 0.7);
  EXPECT_EQ(custom.chunkSeconds, 1.5);
  // The hypothesis chunk follows the chunk length: half of 1.5 s is 0.75 s, while a 4 s chunk
  // gives 1.0 s and not 2.0 s.
  EXPECT_EQ(custom.hypothesisChunkSeconds, 0.75);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(4, 0.7).hypothesisChunkSeconds, 1.0);
  EXPECT_FALSE(custom.tdtConfig);
  EXPECT_FALSE(custom.language);

  // Each part is truncated on its own: 0.00009 s is one sample short of two.
  const SlidingWindowAsrConfig fractions{
      .chunkSeconds = 0.00009, .leftContextSeconds = 0.00009, .rightContextSeconds = 0.00009};
  // Each 0.00009 s is 1.44 samples, cut to 1, so the sum is 3. Adding the seconds first would give
  // 4.32 samples, cut to 4.
  EXPECT_EQ(fractions.windowSamples(), 3);

  const auto decoder = standard.asrConfig();
  EXPECT_EQ(decoder.tdtConfig.blankId, 8192);
  EXPECT_EQ(decoder.tdtConfig.consecutiveBlankLimit, 5);
  EXPECT_EQ(decoder.parallelChunkConcurrency, 4);
  TdtConfig own;
  own.blankId = 1024;
  // Both calls return changed copies, which is why they chain from a const preset.
  const auto applied = standard.applyingTdtConfig(own).applyingLanguage(Language::english);
  EXPECT_EQ(applied.asrConfig().tdtConfig.blankId, 1024);
  EXPECT_EQ(applied.language, Language::english);
  EXPECT_FALSE(applied.applyingLanguage(std::nullopt).language);
}

TEST(SlidingWindowAsrConfigTest, ValidationNamesWhatIsWrong) {
  const SlidingWindowAsrConfig tooLong{.chunkSeconds = 12.0};
  try {
    tooLong.validate();
    FAIL() << "a 16 s window must be refused";
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrErrorKind::invalidConfiguration);
    EXPECT_STREQ(error.what(),
                 "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 "
                 "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
  }
  struct Case {
    SlidingWindowAsrConfig config;
    const char* message;
  };
  // One field is wrong in each case, the rest keep their defaults. The infinite context must be
  // caught by its own check before the total length is compared, or the message would be about the
  // window. ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
  for (const Case& bad :
       {Case{{.chunkSeconds = 0.0}, "Invalid configuration: chunkSeconds must be finite and last at least one sample"},
        Case{{.chunkSeconds = NAN}, "Invalid configuration: chunkSeconds must be finite and last at least one sample"},
        Case{{.leftContextSeconds = -1.0}, "Invalid configuration: leftContextSeconds must be finite and not negative"},
        Case{{.rightContextSeconds = INFINITY},
             "Invalid configuration: rightContextSeconds must be finite and not negative"}}) {
    try {
      bad.config.validate();
      ADD_FAILURE() << bad.message;
    } catch (const SlidingWindowAsrError& error) {
      EXPECT_STREQ(error.what(), bad.message);
    }
  }
}

TEST(SlidingWindowAsrErrorTest, Descriptions) {
  EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
               "A stream already exists for source: system");
  EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
  EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
  // The cause travels as an exception_ptr, and its own what() text is appended after the prefix.
  const auto wrapped =
      SlidingWindowAsrError::modelProcessingFailed(std::make_exception_ptr(std::runtime_error("joint broke")));
  EXPECT_STREQ(wrapped.what(), "Model processing failed: joint broke");
  EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(std::make_exception_ptr(std::runtime_error("rate"))).what(),
               "Audio conversion failed: rate");
}
