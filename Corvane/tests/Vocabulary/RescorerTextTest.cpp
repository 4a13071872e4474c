/*
 * Checks the rescorer's text helpers on fixed strings, with no audio, tokenizer or vocabulary.
 * Normalization comes first in the chain: similarity and the forms of a term are judged on
 * normalized text, so a change there shifts both. Alignment and substring belong together as well,
 * because the byte ranges the first returns are what the second cuts out. Lengths are counted in
 * visible characters for similarity but in UTF-8 bytes for ranges.
 */
#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

using namespace corvane;
using Rescorer = VocabularyRescorer;
using Range = Rescorer::IndexRange;

namespace {

// Alignment fails as a whole: the expected result is then one empty range per word, not an empty
// list.
std::vector<std::optional<Range>> none(size_t count) { return std::vector<std::optional<Range>>(count); }

}  // namespace

TEST(RescorerTextTest, NormalizationForSimilarity) {
  struct Case {
    const char* text;
    const char* normalized;
  };
  // Punctuation is removed without leaving a space, so "a.b" becomes "ab", while apostrophes and
  // hyphens stay. Runs of whitespace, including the no-break space, shrink to one space.
  for (const Case& c : std::vector<Case>{{"  Dr.  Who\t\n", "dr who"},
                                         {"!!!", ""},
                                         {"\u00C6r\u00F8", "\u00E6r\u00F8"},
                                         {"Hello, World!", "hello world"},
                                         {"rock-'n'-roll a.b", "rock-'n'-roll ab"},
                                         {"x\r\ny \u00A0z", "x y z"},
                                         {"C.I.A.", "cia"}}) {
    EXPECT_EQ(Rescorer::normalizeForSimilarity(c.text), c.normalized) << c.text;
  }
}

TEST(RescorerTextTest, SimilarityCountsCharacters) {
  // Two edits over four characters: 1 - 2/4 = 0.5.
  EXPECT_EQ(Rescorer::stringSimilarity("flaw", "lawn"), 0.5f);
  EXPECT_EQ(Rescorer::stringSimilarity("", ""), 1.0f);
  EXPECT_EQ(Rescorer::stringSimilarity("ABC", "abc"), 1.0f);
  EXPECT_EQ(Rescorer::stringSimilarity("", "abcd"), 0.0f);
  // One character each: an accented letter in either composition, an emoji with its modifier.
  EXPECT_EQ(Rescorer::stringSimilarity("caf\u00e9", "cafe\u0301"), 1.0f);
  // The emoji and its skin tone count as one character, so this is one substitution in two.
  // Counted by code points it would be 2 edits in 3.
  EXPECT_EQ(Rescorer::stringSimilarity("a\U0001F44D\U0001F3FD", "ab"), 0.5f);
}

TEST(RescorerTextTest, FormsOfATermAndItsAliases) {
  // Both spellings normalize to "cia"; the term's own form comes first and the alias is dropped as
  // a duplicate.
  EXPECT_EQ(Rescorer::normalizedForms("C.I.A.", {"CIA"}), (std::vector<Rescorer::NormalizedForm>{{"cia", 1, {}}}));
  EXPECT_EQ(Rescorer::normalizedForms("Open AI", {"openai", "  ", "open  a.i."}),
            (std::vector<Rescorer::NormalizedForm>{{"open ai", 2, {}}, {"openai", 1, "openai"}}));
}

TEST(RescorerTextTest, CapitalizationTransfer) {
  EXPECT_EQ(Rescorer::preserveCapitalization("Gonna", "gorilla"), "Gorilla");
  EXPECT_EQ(Rescorer::preserveCapitalization("gonna", "gorilla"), "gorilla");
  EXPECT_EQ(Rescorer::preserveCapitalization("", "gorilla"), "gorilla");
  // An initial capital is only ever added here: a lowercase original does not lower a term that
  // has its own.
  EXPECT_EQ(Rescorer::preserveCapitalization("gonna", "Gorilla"), "Gorilla");
  EXPECT_EQ(Rescorer::preserveCapitalization("\u00C9t\u00E9", "\u00E9cole"), "\u00C9cole");
}

TEST(RescorerTextTest, WordBoundaryMarkers) {
  EXPECT_TRUE(isWordBoundary("\u2581vo"));
  EXPECT_TRUE(isWordBoundary(" hello"));
  EXPECT_FALSE(isWordBoundary("cab"));
  // Only one marker is removed, so a doubled one leaves a marker behind.
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581x"), "\u2581x");
  EXPECT_EQ(stripWordBoundaryPrefix(" x"), "x");
  EXPECT_EQ(stripWordBoundaryPrefix("x"), "x");
}

TEST(RescorerTextTest, WordsAlignWithTheTextOnlyOneWay) {
  // Case-sensitive, and no letters may lie between words.
  EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges("Hello, hello world.", {"hello", "world"}), none(2));
  EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges("a a b", {"a", "b"}), none(2));
  EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges("- - -", {"-", "-"}), none(2));  // two alignments
  EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges("a  b", {"a", ""}), none(2));
  EXPECT_TRUE(Rescorer::alignBaseWordsToUTF8Ranges("text", {}).empty());
  // Quotation wrappers and sentence punctuation stay outside the lexical range.
  const std::string quoted = "\u201CHello,\u201D said.";
  // The opening quote takes three bytes, so "Hello" is at 3 to 8. The comma, the closing quote and
  // a space fill 8 to 13, where "said" begins.
  EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges(quoted, {"\u201CHello,\u201D", "said."}),
            (std::vector<std::optional<Range>>{Range{3, 8}, Range{13, 17}}));
  EXPECT_EQ(*Rescorer::substring(quoted, {3, 8}), "Hello");
  // A word ending in "!" has no lexical range; "$5" and "C++" start and end safely.
  EXPECT_EQ(Rescorer::alignBaseWordsToUTF8Ranges("wow! $5 C++", {"wow!", "$5", "C++"}),
            (std::vector<std::optional<Range>>{std::nullopt, Range{5, 7}, Range{8, 11}}));
}

TEST(RescorerTextTest, SubstringsByUtf8Range) {
  const std::string text = "na\u00EFve caf\u00E9";
  EXPECT_EQ(Rescorer::substring(text, {0, 6}), "na\u00EFve");
  // The "ï" occupies bytes 2 and 3, so an end at 3 would split it. Such a range gives no value,
  // unlike the valid empty range {6, 6}, which gives an empty string.
  EXPECT_EQ(Rescorer::substring(text, {0, 3}), std::nullopt);  // inside "ï"
  EXPECT_EQ(Rescorer::substring(text, {-1, 2}), std::nullopt);
  EXPECT_EQ(Rescorer::substring(text, {2, 99}), std::nullopt);
  EXPECT_EQ(Rescorer::substring(text, {4, 2}), std::nullopt);
  EXPECT_EQ(Rescorer::substring(text, {6, 6}), "");
}
