/*
 * Pins down how tuning values for vocabulary boosting are read from the environment and how the
 * boost depends on vocabulary size and term length. The reader tests set a variable through a
 * scoped guard, call the reader while the guard lives, and expect a fallback for text that does
 * not parse as a whole. The remaining tests need no environment: they check the size thresholds at
 * their edges and the boost formula on hand-computed values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

using namespace corvane;
namespace constants = corvane::ContextBiasingConstants;

namespace {

// Sets a variable for the scope of a test and restores the environment after it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<const char*> value) : name_(name) {
    // The old value is copied into a string before the change, since setenv or unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? setenv(name, *value, 1) : unsetenv(name);
  }
  // A variable that was unset before is removed again and not left empty; the readers can tell the
  // two apart from other text, but later tests should see the original state.
  ~ScopedVariable() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }

 private:
  // The pointer is kept without a copy, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace

TEST(ContextBiasingConstantsTest, EnvironmentReadersTakeOnlyWholeValues) {
  struct Case {
    std::optional<const char*> text;
    std::int64_t pivot;
  };
  // The fallback is 1. Surrounding spaces, a fraction, a hex prefix or a number too large for 64
  // bits reject the whole text, while a sign is accepted.
  for (const Case& c : std::vector<Case>{{"2", 2},
                                         {" 2", 1},
                                         {"2.0", 1},
                                         {"0x2", 1},
                                         {"", 1},
                                         {"-3", -3},
                                         {"+7", 7},
                                         {"letters", 1},
                                         {"99999999999999999999", 1},
                                         {std::nullopt, 1}}) {
    // The guard ends with each pass of the loop, and the reader is called inside it, so a value
    // cached from an earlier case would fail here.
    ScopedVariable pivot("CORV_CBW_TAPER_PIVOT", c.text);
    EXPECT_EQ(constants::defaultShortTermCbwTaperPivot(), c.pivot) << c.text.value_or("(unset)");
  }

  struct FloatCase {
    const char* text;
    float exponent;
  };
  // The fallback is 2. Exponents are accepted, but non-finite values and 1e99, which does not fit
  // a float, are not.
  for (const FloatCase& c : std::vector<FloatCase>{{"1.5", 1.5f},
                                                   {"1.5 ", 2.0f},
                                                   {" 1.5", 2.0f},
                                                   {"1e1", 10.0f},
                                                   {"0x1p1", 2.0f},
                                                   {"nan", 2.0f},
                                                   {"inf", 2.0f},
                                                   {"-Infinity", 2.0f},
                                                   {"1e99", 2.0f}}) {
    ScopedVariable exponent("CORV_CBW_TAPER_EXP", c.text);
    EXPECT_EQ(constants::defaultShortTermCbwTaperExponent(), c.exponent) << c.text;
  }

  struct BoolCase {
    std::optional<const char*> text;
    bool enabled;
  };
  // Matching ignores case but not spaces: " no" leaves the rescue on, as does text that is not a
  // recognized word for off.
  for (const BoolCase& c : std::vector<BoolCase>{{"NO", false},
                                                 {"Off", false},
                                                 {"0", false},
                                                 {"Yes", true},
                                                 {"enabled", true},
                                                 {"", true},
                                                 {" no", true},
                                                 {std::nullopt, true}}) {
    ScopedVariable rescue("CORV_SPOTTER_RESCUE", c.text);
    EXPECT_EQ(constants::defaultSpotterRescueEnabled(), c.enabled) << c.text.value_or("(unset)");
  }

  ScopedVariable single("CORV_SPOTTER_MIN_SIM", "0.25");
  ScopedVariable multi("CORV_SPOTTER_MIN_SIM_MULTI", "abc");
  EXPECT_EQ(constants::defaultSpotterRescueMinSimilarity(), 0.25f);
  EXPECT_EQ(constants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
}

TEST(ContextBiasingConstantsTest, VocabularySizeRule) {
  // The sizes sit on both sides of each step: 10 still gives 0.5, 11 gives 0.55, 100 still gives
  // 0.55 and 101 gives 0.6.
  for (auto [size, similarity] :
       std::vector<std::pair<int, float>>{{0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}}) {
    EXPECT_EQ(constants::rescorerConfig(size).minSimilarity, similarity) << size;
    EXPECT_EQ(constants::rescorerConfig(size).cbw, 4.5f) << size;
  }
}

TEST(ContextBiasingConstantsTest, AdaptiveBoostTapersShortTermsAndGrowsLongOnes) {
  using Config = VocabularyRescorer::Config;
  const Config standard{true, 3, 1, 2.0f, 0, 0, true};
  EXPECT_FLOAT_EQ(standard.adaptiveCbw(3.0f, 1), 3.0f);  // pivot 1 never shrinks
  EXPECT_FLOAT_EQ(standard.adaptiveCbw(3.0f, 3), 3.0f);
  // Each doubling beyond three tokens adds 0.3 of the base here: 6 tokens give 3 * 1.3 = 3.9, and
  // 12 give 3 * 1.6 = 4.8.
  EXPECT_FLOAT_EQ(standard.adaptiveCbw(3.0f, 6), 3.9f);
  EXPECT_FLOAT_EQ(standard.adaptiveCbw(3.0f, 12), 4.8f);

  const Config pivotFour{true, 3, 4, 2.0f, 0, 0, true};
  // Below the pivot the base is scaled by (tokens / pivot) squared: 4 * (1/4)^2 = 0.25, then 4 *
  // (2/4)^2 = 1 and 4 * (3/4)^2 = 2.25.
  EXPECT_FLOAT_EQ(pivotFour.adaptiveCbw(4.0f, 1), 0.25f);
  EXPECT_FLOAT_EQ(pivotFour.adaptiveCbw(4.0f, 2), 1.0f);
  EXPECT_FLOAT_EQ(pivotFour.adaptiveCbw(4.0f, 3), 2.25f);

  const Config pivotThree{true, 3, 3, 2.0f, 0, 0, true};
  // Zero tokens count as one, so the boost is 9 * (1/3)^2 = 1 and does not vanish.
  EXPECT_FLOAT_EQ(pivotThree.adaptiveCbw(9.0f, 0), pivotThree.adaptiveCbw(9.0f, 1));
  EXPECT_FLOAT_EQ(pivotThree.adaptiveCbw(9.0f, 1), 1.0f);

  const Config off{false, 3, 4, 2.0f, 0, 0, true};
  for (int tokens : {0, 1, 3, 12}) EXPECT_EQ(off.adaptiveCbw(4.5f, tokens), 4.5f);
}
