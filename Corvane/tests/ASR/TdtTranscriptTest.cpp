/*
 * Pins down how TDT decoder output, parallel lists of token ids, frames, confidences and optional
 * durations, becomes a confidence score, token timings, deduplicated ids and text. Inputs are
 * small enough to work out the expected times by hand at 0.08 s a frame. Timings also depend on
 * the process-wide variable TDT_EMISSION_DELAY_FRAMES, so the tests that check exact times hold a
 * scoped guard during the calls. Warnings are read back from captured stderr.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Corvane/ASR/Parakeet/TdtTranscript.hpp"

using namespace corvane;

namespace {

// Sets the variable for one scope or, given null, clears it. The destructor clears it and brings
// back no earlier value, so guards must not be nested: the end of the inner one would strip the
// outer one of its value.
class EmissionDelay {
 public:
  explicit EmissionDelay(const char* value) {
    if (value) {
      setenv("TDT_EMISSION_DELAY_FRAMES", value, 1);
    } else {
      unsetenv("TDT_EMISSION_DELAY_FRAMES");
    }
  }
  ~EmissionDelay() { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
};

const AppLogger logger("ASR");

}  // namespace

TEST(TdtTranscriptTest, Confidence) {
  // The score is the mean, 2.4 / 3 = 0.8, with a floor of 0.1, which is what the three zeros below
  // get.
  EXPECT_NEAR(TdtTranscript::calculateConfidence(3, false, std::vector<float>{0.9f, 0.8f, 0.7f}, logger), 0.8f, 1e-6);
  EXPECT_FLOAT_EQ(TdtTranscript::calculateConfidence(3, true, std::vector<float>{0.9f, 0.8f, 0.7f}, logger), 0.1f);
  EXPECT_FLOAT_EQ(TdtTranscript::calculateConfidence(3, false, std::vector<float>{0, 0, 0}, logger), 0.1f);
  EXPECT_FLOAT_EQ(TdtTranscript::calculateConfidence(1, false, std::vector<float>{NAN}, logger), 1.0f);
  ::testing::internal::CaptureStderr();
  // Three tokens cannot be paired with two confidences, so the result is a fixed 0.5 and not their
  // mean of 0.85.
  EXPECT_FLOAT_EQ(TdtTranscript::calculateConfidence(3, false, std::vector<float>{0.9f, 0.8f}, logger), 0.5f);
  EXPECT_FLOAT_EQ(TdtTranscript::calculateConfidence(0, false, std::vector<float>{}, logger), 0.5f);
  std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("Expected token confidences but got none - this should not happen"), std::string::npos);
}

TEST(TdtTranscriptTest, TokenTimingsWithAndWithoutDurations) {
  EmissionDelay unset(nullptr);
  AsrVocabulary vocabulary{{1, "\u2581Hi"}, {2, "there\u2581x"}};
  auto timings = TdtTranscript::createTokenTimings(vocabulary, std::vector<int>{1, 2}, std::vector<int>{10, 12},
                                                   std::vector<float>{0.9f, 0.8f}, {}, logger);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[0].token, " Hi");
  EXPECT_EQ(timings[1].token, "there x");
  // The default delay is one frame: frame 10 starts at (10 - 1) * 0.08 = 0.72. Without durations a
  // token ends where the next one starts, and the last one lasts a single frame.
  EXPECT_DOUBLE_EQ(timings[0].startTime, 0.72);
  EXPECT_DOUBLE_EQ(timings[0].endTime, 0.88);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 0.88);
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.96);

  timings = TdtTranscript::createTokenTimings(vocabulary, std::vector<int>{1, 2}, std::vector<int>{10, 12},
                                              std::vector<float>{0.9f, 0.8f}, std::vector<int>{3, 0}, logger);
  // A duration wins over the next token's start: 0.72 + 3 * 0.08 = 0.96, past 0.88. A duration of
  // 0 still counts as one frame.
  EXPECT_DOUBLE_EQ(timings[0].endTime, 0.96);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 0.88);
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.96);

  // Out-of-order frames are sorted; unknown ids get a placeholder; frame 0 clamps.
  timings = TdtTranscript::createTokenTimings(vocabulary, std::vector<int>{99, 1}, std::vector<int>{12, 0},
                                              std::vector<float>{0.5f, 0.6f}, {}, logger);
  EXPECT_EQ(timings[0].tokenId, 1);
  EXPECT_DOUBLE_EQ(timings[0].startTime, 0.0);
  EXPECT_EQ(timings[1].token, "token_99");
}

TEST(TdtTranscriptTest, EmissionDelayFromEnvironment) {
  struct Case {
    const char* value;
    double firstStart;
  };
  // The start is (10 - delay) * 0.08, so -2 gives 0.96 and +2 gives 0.64. Text that is empty, not
  // a number, led by a space or too large falls back to a delay of one frame.
  const Case cases[] = {
      {"0", 0.80}, {"abc", 0.72}, {" 2", 0.72}, {"", 0.72}, {"-2", 0.96}, {"+2", 0.64}, {"99999999999999999999", 0.72}};
  AsrVocabulary vocabulary;
  for (const Case& c : cases) {
    // The variable has to be read at every call; a value cached at first use would fail the later
    // rows.
    EmissionDelay delay(c.value);
    auto timings = TdtTranscript::createTokenTimings(vocabulary, std::vector<int>{1}, std::vector<int>{10},
                                                     std::vector<float>{1}, {}, logger);
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_NEAR(timings[0].startTime, c.firstStart, 1e-12) << c.value;
  }
}

TEST(TdtTranscriptTest, MisalignedListsAreReported) {
  AsrVocabulary vocabulary{{1, "a"}, {2, "b"}};
  ::testing::internal::CaptureStderr();
  auto none = TdtTranscript::createTokenTimings(vocabulary, std::vector<int>{1, 2}, std::vector<int>{10},
                                                std::vector<float>{1, 1}, {}, logger);
  // Durations of another length must not drop tokens.
  auto kept = TdtTranscript::createTokenTimings(vocabulary, std::vector<int>{1, 2}, std::vector<int>{10, 11},
                                                std::vector<float>{1, 1}, std::vector<int>{4}, logger);
  std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(warnings.find("Token timings not built: 2 tokens, 1 timestamps, 2 confidences"), std::string::npos);
  EXPECT_NE(warnings.find("Token durations ignored: 2 tokens, 1 durations"), std::string::npos);
}

TEST(TdtTranscriptTest, WindowDeduplication) {
  using Times = std::optional<std::vector<int>>;
  struct Case {
    const char* name;
    std::vector<int> previous;
    std::vector<int> current;
    Times previousTimes;
    Times currentTimes;
    // The tokens that remain of current, then how many were cut from its front: {{6}, 3} means 9,
    // 4 and 5 went, as the match 4, 5 begins one place in.
    TdtTranscript::Deduplication expected;
  };
  // Times count only when there is one per token, so the miscounted row matches by id although its
  // frames lie far apart.
  const std::vector<Case> cases = {
      {"exact overlap", {5, 6, 7, 8}, {7, 8, 9}, std::nullopt, std::nullopt, {{9}, 2}},
      {"overlap within tolerance", {5, 6, 7, 8}, {7, 8, 9}, Times{{10, 11, 12, 13}}, Times{{12, 13, 14}}, {{9}, 2}},
      {"too far apart", {5, 6, 7, 8}, {7, 8, 9}, Times{{10, 11, 12, 13}}, Times{{50, 51, 52}}, {{7, 8, 9}, 0}},
      {"miscounted times match by id", {5, 6, 7, 8}, {7, 8, 9}, Times{{10}}, Times{{50, 51, 52}}, {{9}, 2}},
      {"bounded search", {1, 2, 3, 4, 5}, {9, 4, 5, 6}, std::nullopt, std::nullopt, {{6}, 3}},
      {"repeated punctuation", {4, 7883}, {7883, 1, 2}, std::nullopt, std::nullopt, {{1, 2}, 1}},
      {"single previous token", {3}, {3, 4}, std::nullopt, std::nullopt, {{3, 4}, 0}},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    auto result = TdtTranscript::removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousTimes,
                                                              c.currentTimes, 25, 20, logger);
    EXPECT_EQ(result, c.expected) << c.name;
  }
  ::testing::internal::GetCapturedStderr();
}

TEST(TdtTranscriptTest, TokensToText) {
  AsrVocabulary vocabulary{{1, "\u2581Hel"}, {2, "lo"}, {3, "\u2581world"}, {4, ""}, {5, "\t\n"}};
  EXPECT_EQ(TdtTranscript::convertTokensToText(vocabulary, std::vector<int>{1, 2, 4, 3}), "Hello world");
  // Unknown ids vanish here, whereas the timings give them a placeholder such as token_99.
  EXPECT_EQ(TdtTranscript::convertTokensToText(vocabulary, std::vector<int>{77, 78}), "");
  // The leading space is trimmed, but trailing tabs and newlines stay.
  EXPECT_EQ(TdtTranscript::convertTokensToText(vocabulary, std::vector<int>{3, 5}), "world\t\n");
  EXPECT_EQ(TdtTranscript::convertTokensToText({}, std::vector<int>{1}), "");
}
