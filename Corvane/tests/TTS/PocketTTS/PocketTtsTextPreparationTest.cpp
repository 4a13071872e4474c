/*
 * Pins the text side of PocketTTS synthesis with exact expected results: cutting a text into
 * chunks under a token budget, the sentence, clause and word splits beneath that, the
 * normalization of a chunk, its frame cap and the lookup of embedding rows. Budgets are counted
 * with a tokenizer built in memory, so a reader can check them by counting characters. Each test
 * stands alone; the two on chunking share that tokenizer.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsTextPreparation.hpp"
#include "tests/support/LogCapture.hpp"

using namespace corvane;
using namespace corvane::PocketTtsSynthesizer;

namespace {

// A vocabulary of "▁" and the printable ASCII characters, each its own piece: a text of
// n characters counts n + 1 tokens.
SentencePieceTokenizer characterTokenizer() {
  // Writes one vocabulary entry as two nested length-delimited fields numbered 1: the key byte
  // 0x0A, a length, then the content. Each length is a single byte, so an entry must stay below
  // 128 bytes. "▁" takes three bytes in UTF-8 and gives 0A 05 0A 03 E2 96 81.
  const auto entry = [](const std::string& text) {
    const std::string inner = std::string("\x0A") + static_cast<char>(text.size()) + text;
    return std::string("\x0A") + static_cast<char>(inner.size()) + inner;
  };
  std::string model = entry("\u2581");
  // `c` stops at 127, which still fits a signed char, so the loop ends. The space has no entry
  // because the tokenizer turns it into "▁".
  for (char c = '!'; c <= '~'; ++c) model += entry(std::string(1, c));
  return SentencePieceTokenizer(model);
}

}  // namespace

TEST(PocketTtsTextPreparationTest, TextWithinTheBudgetIsOneChunkWithItsQuotesUnified) {
  const auto tokenizer = characterTokenizer();
  // The leading "▁" and the one for the space make "▁ab▁c", five tokens; the budgets below rest on
  // this count.
  EXPECT_EQ(tokenizer.encode("ab c").size(), 5u);
  EXPECT_EQ(chunkTextWithMetadata("  \u201CHi.\u201D \u2018Go!\u2019 \n", tokenizer, 50, PocketTtsLanguage::english),
            (std::vector<TextChunk>{{"\"Hi.\" 'Go!'", false}}));
  // Empty text still gives one empty chunk, not an empty list.
  EXPECT_EQ(chunkTextWithMetadata("", tokenizer, 50, PocketTtsLanguage::english),
            (std::vector<TextChunk>{{"", false}}));
  // Guillemets and no-break spaces are unified for French only.
  EXPECT_EQ(chunkTextWithMetadata("\u00ABOui\u00BB\u00A0!", tokenizer, 50, PocketTtsLanguage::french24L),
            (std::vector<TextChunk>{{"\"Oui\" !", false}}));
  EXPECT_EQ(chunkTextWithMetadata("\u00ABOui\u00BB", tokenizer, 50, PocketTtsLanguage::english),
            (std::vector<TextChunk>{{"\u00ABOui\u00BB", false}}));
}

TEST(PocketTtsTextPreparationTest, OversizedTextIsCutAtSentencesClausesAndWordsAndMergedBack) {
  // "One two three, four five six seven." is 36 tokens: its first clause fits 20, the
  // second does not and is cut into words, whose lone last word borrows "six". The
  // mid-sentence pieces never merge with whole sentences; the two short sentences merge.
  const auto chunks = chunkTextWithMetadata("One two three, four five six seven. Hi there. Go now.",
                                            characterTokenizer(), 20, PocketTtsLanguage::english);
  // In tokens, "One two three," is 15 and "four five six seven." is 21, one too many. "four five
  // six" would fit with 14 but leave "seven." alone, so "six" moves over. "Hi there. Go now." is
  // 18 and fits. The flag is true for pieces that start inside a sentence, so the first clause has
  // false.
  EXPECT_EQ(chunks,
            (std::vector<TextChunk>{
                {"One two three,", false}, {"four five", true}, {"six seven.", true}, {"Hi there. Go now.", false}}));
  // A word longer than the budget stands alone.
  EXPECT_EQ(splitAtWordBoundaries("tiny enormousword", characterTokenizer(), 5),
            (std::vector<std::string>{"tiny", "enormousword"}));
  // A single word comes back untouched, outer spaces included, although it is 11 tokens against a
  // budget of 1.
  EXPECT_EQ(splitAtWordBoundaries("  single  ", characterTokenizer(), 1), (std::vector<std::string>{"  single  "}));
  EXPECT_EQ(splitOversizedSentence("", characterTokenizer(), 5), (std::vector<std::string>{""}));
}

TEST(PocketTtsTextPreparationTest, SentencesEndAtTerminatorsButNotAfterAbbreviationsInitialsOrDecimals) {
  struct Case {
    const char* text;
    PocketTtsLanguage language;
    std::vector<std::string> sentences;
  };
  // The dot in "3.50" has a digit right after it and ends nothing, while "4." before a space does.
  // "?" needs no space behind it. "av." is an abbreviation for French only, so the same text
  // splits differently in the two languages.
  const std::vector<Case> cases{
      {"Dr. Smith arrived. He sat.", PocketTtsLanguage::english, {"Dr. Smith arrived.", "He sat."}},
      {"J. Doe left.", PocketTtsLanguage::english, {"J. Doe left."}},
      {"It costs 3.50 today.", PocketTtsLanguage::english, {"It costs 3.50 today."}},
      {"Wow! Really?Yes \t", PocketTtsLanguage::english, {"Wow!", "Really?", "Yes"}},
      {"Rendez-vous au 3 av. Foch.", PocketTtsLanguage::french24L, {"Rendez-vous au 3 av. Foch."}},
      {"Rendez-vous au 3 av. Foch.", PocketTtsLanguage::english, {"Rendez-vous au 3 av.", "Foch."}},
      {"see p. 4. Done", PocketTtsLanguage::french24L, {"see p. 4.", "Done"}},
      {"a. b", PocketTtsLanguage::english, {"a.", "b"}},  // a lower-case letter is no initial
      {" . ", PocketTtsLanguage::english, {"."}},
  };
  for (const auto& [text, language, sentences] : cases) EXPECT_EQ(splitSentences(text, language), sentences) << text;
  // The sizes are pinned so that adding or dropping an entry shows up here even when no case above
  // uses it.
  EXPECT_EQ(abbreviations().size(), 35u);
  EXPECT_EQ(frenchAbbreviations().size(), 37u);
}

TEST(PocketTtsTextPreparationTest, ClausesEndAtSeparatorsExceptThousandsCommas) {
  EXPECT_EQ(splitAtClauseBoundaries("1,000 people, maybe more"),
            (std::vector<std::string>{"1,000 people,", "maybe more"}));
  // The second of two commas becomes a clause of its own instead of joining the first.
  EXPECT_EQ(splitAtClauseBoundaries("first; second: third,,"),
            (std::vector<std::string>{"first;", "second:", "third,", ","}));
  // A digit after the comma is not enough: without one before it, as in "1,000", the comma ends a
  // clause.
  EXPECT_EQ(splitAtClauseBoundaries(",1"), (std::vector<std::string>{",", "1"}));
}

TEST(PocketTtsTextPreparationTest, NormalizationCapitalizesTerminatesAndPadsSentenceStarts) {
  struct Case {
    const char* text;
    bool isMidSentence;
    PocketTtsLanguage language;
    const char* normalized;
    // 3 for the short texts that are padded with eight spaces, 1 for the five-word and
    // mid-sentence ones.
    std::int64_t framesAfterEos;
  };
  // A closing comma, semicolon or colon gives way to the full stop, while "?" stays. Mid-sentence
  // text is not capitalized, terminated or padded, but its runs of white space still shrink to one
  // space.
  const std::vector<Case> cases{
      {"hello world", false, PocketTtsLanguage::english, "        Hello world.", 3},
      {"one two three four five", false, PocketTtsLanguage::english, "One two three four five.", 1},
      {"keep it lower, mid", true, PocketTtsLanguage::english, "keep it lower, mid", 1},
      {"this ends with a comma,", false, PocketTtsLanguage::english, "This ends with a comma.", 1},
      {"is this a question then?", false, PocketTtsLanguage::english, "Is this a question then?", 1},
      {"stop ;: ", false, PocketTtsLanguage::english, "        Stop.", 3},
      {"", false, PocketTtsLanguage::english, "        ", 3},
      {" a\n\n b\tc \u00A0d e ", true, PocketTtsLanguage::english, "a b c d e", 1},
      {"\u00E9t\u00E9 \u00ABchaud\u00BB\u202Fici", false, PocketTtsLanguage::french24L,
       "        \u00C9t\u00E9 \"chaud\" ici.", 3},
      {"3 cats", false, PocketTtsLanguage::english, "        3 cats.", 3},
  };
  for (const auto& [text, isMidSentence, language, normalized, frames] : cases) {
    const auto result = normalizeText(text, isMidSentence, language);
    EXPECT_EQ(result.text, normalized) << text;
    EXPECT_EQ(result.framesAfterEos, frames) << text;
  }
}

TEST(PocketTtsTextPreparationTest, FrameCapsAllowASecondPerWordAndTwoMore) {
  // At 12.5 frames a second, six words and two more seconds are 8 * 12.5 = 100 frames.
  EXPECT_EQ(estimateMaxFrames("one two three four five six"), 100);
  EXPECT_EQ(estimateMaxFrames(""), 25);
  // Outer spaces add no word: 3 * 12.5 = 37.5, cut to 37.
  EXPECT_EQ(estimateMaxFrames("  one  "), 37);
}

TEST(PocketTtsTextPreparationTest, TokenRowsComeFromTheTableAndOutOfRangeIdsAreClamped) {
  constexpr std::size_t width = 1024;
  std::vector<float> table(3 * width);
  // Each row holds its own number plus 0.5, so a returned row tells where it came from, and even
  // row 0 differs from zeroed memory.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / width) + 0.5f;
  table.push_back(99.0f);  // a partial row is not a row
  const vesk::testing::LogCapture log("PocketTtsSynthesizer");
  // With three rows, -1 becomes 0 and 3 becomes 2, the nearest valid ids.
  const std::vector<int> ids{1, -1, 3, 0, 2};
  const auto rows = embedTokens(ids, table);
  ASSERT_EQ(rows.size(), ids.size());
  const std::vector<float> expectedFirst{1.5f, 0.5f, 2.5f, 0.5f, 2.5f};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), width);
    // Checked at both ends, because a wrong offset would bring in a neighbouring row's number at
    // one of them.
    EXPECT_EQ(rows[r].front(), expectedFirst[r]);
    EXPECT_EQ(rows[r].back(), expectedFirst[r]);
  }
  EXPECT_TRUE(log.contains("Token ID -1 out of range [0, 3), clamping"));
  EXPECT_TRUE(log.contains("Token ID 3 out of range [0, 3), clamping"));
  // One line for each clamped id, and none for the partial row.
  EXPECT_EQ(log.lines().size(), 2u);

  EXPECT_TRUE(embedTokens({}, table).empty());
  // One value short of a row leaves no row to clamp to, so this is an error.
  EXPECT_THROW(embedTokens(ids, std::vector<float>(width - 1)), PocketTTSError);
}
