#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Corvane/TextNormalization/TextNormalizer.hpp"

namespace {

using corvane::ASRResult;
using corvane::TextNormalizer;

ASRResult recognized(std::string text) {
  ASRResult result;
  result.text = std::move(text);
  result.confidence = 0.9f;
  result.duration = 2;
  result.performanceMetrics = corvane::ASRPerformanceMetrics{};
  return result;
}

// Before the stand-in is loaded the program holds no inverse normalizer. (The grammar library's
// own release function is not exported under the generic name, so it does not
// count as one.)
TEST(TextNormalizerWithoutLibrary, IsAPassThrough) {
  const TextNormalizer& normalizer = TextNormalizer::shared();
  EXPECT_FALSE(normalizer.isNativeAvailable());
  EXPECT_FALSE(normalizer.isTnAvailable());
  EXPECT_EQ(normalizer.normalize("twenty  period"), "twenty  period");
  EXPECT_EQ(normalizer.normalizeSentence("twenty  period"), "twenty  period");
  EXPECT_EQ(normalizer.normalizeSentence("twenty period", 4), "twenty period");
  const auto result = recognized("twenty");
  EXPECT_EQ(normalizer.normalize(result), result);
  EXPECT_EQ(normalizer.ruleCount(), 0);
  EXPECT_FALSE(normalizer.removeRule("x"));
  EXPECT_EQ(normalizer.version(), std::nullopt);
}

class TextNormalizerWithLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library = dlopen(VESK_STAND_IN_ITN_LIBRARY, RTLD_NOW | RTLD_GLOBAL); }
  static std::string lastInput() {
    return reinterpret_cast<const char* (*)()>(dlsym(library, "stand_in_last_input"))();
  }
  static inline void* library = nullptr;
};

TEST_F(TextNormalizerWithLibrary, CallsTheLibraryAndMasksMeaningfulWords) {
  ASSERT_NE(library, nullptr) << dlerror();
  const TextNormalizer normalizer;
  ASSERT_TRUE(normalizer.isNativeAvailable());
  EXPECT_FALSE(normalizer.isTnAvailable());
  EXPECT_EQ(normalizer.version(), "stand-in 1.0");
  EXPECT_EQ(normalizer.normalize("twenty"), "20");
  // No ambiguous word: passed on unchanged, spacing included.
  EXPECT_EQ(normalizer.normalizeSentence("twenty  items"), "20  items");
  EXPECT_EQ(lastInput(), "twenty  items");
  // A one-word text is never masked.
  EXPECT_EQ(TextNormalizer::maskAmbiguousWords("period").masked, "period");
  // "a period of time": a noun, hidden and put back; a lone "period" after a word is
  // the symbol. Runs of spaces become single spaces once a word is masked.
  EXPECT_EQ(normalizer.normalizeSentence("for a period  of time"), "for a period of time");
  EXPECT_EQ(lastInput(), "for a \xEE\x80\x80 of time");
  EXPECT_EQ(normalizer.normalizeSentence("the end period"), "the end.");
  const auto masked = TextNormalizer::maskAmbiguousWords("the dash and the slash");
  EXPECT_EQ(masked.masked, "the \xEE\x80\x80 and the \xEE\x80\x81");
  EXPECT_EQ(masked.restore.at("\xEE\x80\x81"), "slash");
  // The span form reaches the library's own entry point.
  EXPECT_EQ(normalizer.normalizeSentence("twenty", 3), "twenty span 3");
}

TEST_F(TextNormalizerWithLibrary, ResultsAndRules) {
  ASSERT_NE(library, nullptr);
  const TextNormalizer normalizer;
  const auto unchanged = recognized("nothing to do");
  EXPECT_EQ(normalizer.normalize(unchanged), unchanged);  // metrics kept
  const auto changed = normalizer.normalize(recognized("twenty"));
  EXPECT_EQ(changed.text, "20");
  EXPECT_EQ(changed.confidence, 0.9f);
  EXPECT_EQ(changed.performanceMetrics, std::nullopt);
  normalizer.addRule("gee", "G");
  EXPECT_EQ(normalizer.ruleCount(), 1);
  EXPECT_EQ(normalizer.normalize("gee"), "G");
  EXPECT_TRUE(normalizer.removeRule("gee"));
  EXPECT_FALSE(normalizer.removeRule("gee"));
  normalizer.addRule("a", "b");
  normalizer.clearRules();
  EXPECT_EQ(normalizer.ruleCount(), 0);
  EXPECT_EQ(normalizer.normalize("null"), "null");  // a null result keeps the text
}

}  // namespace
