/*
 * Pins how text is prepared for synthesis: cutting it into chunks, normalizing and tagging it,
 * then turning it into rows of ids with a mask. The chunker and preprocess cases are tables of
 * input and exact output, so a change in one rule shows up as a changed string. The encoding tests
 * use an indexer whose id is the scalar plus an offset, which lets an expected id be read straight
 * off the tagged text. Rows are 128 wide, and the later tests cover what is dropped, where a long
 * text is cut and which language codes are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Supertonic3TestSupport.hpp"

namespace corvane {
namespace {

using Chunks = std::vector<std::string>;

// A paragraph break splits even when the whole text would fit, as with the 25 characters of "First
// line.\n\nSecond line." under a limit of 70. Below that, pieces are packed greedily: the first
// two sentences of the "Dr. Who" case take 33 of 34 characters, and the third would bring them to
// 42. In "aa,,, bb,cc dd ee ff" the part after the last comma has 11 characters, one over the
// limit, so it falls to word packing. A single word longer than the limit is kept whole here.
TEST(Supertonic3TextChunker, PrefersParagraphsSentencesCommasThenWords) {
  struct Case {
    const char* text;
    int maxLen;
    Chunks expected;
  };
  const Case cases[] = {
      {"", 70, {}},
      {" \n \n\t ", 70, {}},
      {"First line.\n\nSecond line.", 70, {"First line.", "Second line."}},
      {"First line.\n  \n\n Second line.", 70, {"First line.", "Second line."}},
      {"First line\nsecond line", 70, {"First line\nsecond line"}},
      // Exactly maxLen stays whole; one more goes through sentence packing.
      {"aaaa. bbbb", 10, {"aaaa. bbbb"}},
      {"aaaa. bbbbb", 10, {"aaaa.", "bbbbb"}},
      // An abbreviation holds the sentence together; sentences share a chunk while they fit.
      {"Dr. Who came home. He slept well. The end.", 34, {"Dr. Who came home. He slept well.", "The end."}},
      {"I met Mr. Lee today and we talked.", 20, {"I met Mr. Lee today", "and we talked."}},
      // A mark without whitespace after it never splits.
      {"It costs 3.5 euros in all of it.", 12, {"It costs 3.5", "euros in all", "of it."}},
      // The comma at a break is lost; commas inside a chunk come back as ", ".
      {"aaaa, bbbb, cccc", 10, {"aaaa, bbbb", "cccc"}},
      {"aa,,, bb,cc dd ee ff", 10, {"aa, bb", "cc dd ee", "ff"}},
      {"abcdefgh", 5, {"abcdefgh"}},
      {"go abcdefgh go", 5, {"go", "abcdefgh", "go"}},
      // User-perceived characters: e + combining acute and a flag count one each.
      {"e\u0301e\u0301e\u0301 \U0001F1EB\U0001F1F7", 5, {"e\u0301e\u0301e\u0301 \U0001F1EB\U0001F1F7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLen), c.expected) << c.text;
}

// The caller's predicate decides what fits, not a length. "ab cd" is 5 bytes and passes, so "ef"
// starts a new piece; "abcdefghij" has no space to break at and is filled character by character,
// 5 at a time.
TEST(Supertonic3TextChunker, SplitToFitBreaksWordsThenCharacters) {
  const auto shortEnough = [](const std::string& text) { return text.size() <= 5; };
  EXPECT_EQ(Supertonic3TextChunker::splitToFit({"ab cd ef", "abcdefghij", "ok"}, shortEnough),
            (Chunks{"ab cd", "ef", "abcde", "fghij", "ok"}));
  // Even when the predicate refuses everything, single characters are still handed out, so the
  // split ends and loses no text.
  const auto nothingFits = [](const std::string&) { return false; };
  EXPECT_EQ(Supertonic3TextChunker::splitToFit({"ab"}, nothingFits), (Chunks{"a", "b"}));
}

// The rules interact, so the cases fix their order as well as their effect. U+00B4 decomposes to a
// space and U+0301, and the space is then trimmed. In "a  , b" one of the two spaces before the
// comma goes and the other stays. A final period is added unless the text is empty or already ends
// in a closing mark such as "!", ")", a quote or U+300D. Abbreviations are matched by case, so
// "E.g.," is left alone.
TEST(Supertonic3UnicodeProcessor, NormalizesAndTags) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"hello world", "<en>hello world.</en>"},
      {"Hi!", "<en>Hi!</en>"},
      {"Hi :)", "<en>Hi:)</en>"},
      {"Say hi @ home", "<en>Say hi at home.</en>"},
      {"", "<en></en>"},
      {"\U0001F600", "<en></en>"},
      {"\U0001F600\uFE0F", "<en>\uFE0F.</en>"},
      {"\uFB01ne", "<en>fine.</en>"},
      {"\u00B4", "<en>\u0301.</en>"},
      {"a\u2011b", "<en>a\u2010b.</en>"},
      {"rock \u2019n\u2019 roll", "<en>rock'n' roll.</en>"},
      {"a  , b", "<en>a , b.</en>"},
      {"x \u2014 y_z [1] a/b #c", "<en>x - y z 1 a b c.</en>"},
      {"e.g., this; i.e., that", "<en>for example, this; that is, that.</en>"},
      {"E.g., this", "<en>E.g., this.</en>"},
      {"\u00A9 Acme\\Co \u201Cquoted\u201D", "<en>AcmeCo \"quoted\"</en>"},
      {"he said \"\"\"yes\"\"", "<en>he said \"yes\"</en>"},
      {"line one\n\n\tline two\u2026", "<en>line one line two...</en>"},
      {"\u300C\u306F\u3044\u300D", "<en>\u300C\u306F\u3044\u300D</en>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.text, "en"), c.expected) << c.text;
  EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess("Hola", "es"), "<es>Hola.</es>");
}

TEST(Supertonic3UnicodeProcessor, EncodesIdsAndMask) {
  // The offset of 1000 keeps real ids apart from the 0 used as padding: "<" is 60 and becomes
  // 1060.
  const Supertonic3UnicodeProcessor processor{supertonic3test::identityIndexer(0x3000, 1000)};
  const auto encoded = processor.encode({"hello world", "Hi!"}, {"en", "de"});
  ASSERT_EQ(encoded.ids.size(), 2u);
  const std::string first = "<en>hello world.</en>";
  ASSERT_EQ(first.size(), 21u);
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(encoded.ids[0][i], i < first.size() ? 1000 + static_cast<unsigned char>(first[i]) : 0) << i;
    EXPECT_EQ(encoded.mask[0][0][i], i < first.size() ? 1.0f : 0.0f) << i;
  }
  // Position 1 is the first letter of the tag, which shows that the second text got the second
  // language. The 12 set mask entries below are "<de>" (4), "Hi!" (3) and "</de>" (5).
  EXPECT_EQ(encoded.ids[1][1], 1000 + 'd');
  EXPECT_EQ(std::count(encoded.mask[1][0].begin(), encoded.mask[1][0].end(), 1.0f), 12);
}

// Dropped scalars leave no gap: "q" is marked -1, U+0301 lies beyond the 0x80 entries and the
// emoji goes too, so "a", "e" and "b" end up side by side.
TEST(Supertonic3UnicodeProcessor, LeavesOutWhatTheIndexerLacks) {
  // Scalars beyond the table, and those the table marks with -1, never reach a model.
  std::vector<std::int64_t> indexer = supertonic3test::identityIndexer(0x80);
  indexer['q'] = -1;
  const Supertonic3UnicodeProcessor processor{indexer};
  const auto encoded = processor.encode({"aq\u00E9\U0001F916b"}, {"en"});  // é decomposes to e + U+0301
  const std::string kept = "<en>aeb.</en>";
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(encoded.ids[0][i], kept[i]) << i;
  EXPECT_EQ(std::count(encoded.mask[0][0].begin(), encoded.mask[0][0].end(), 1.0f), static_cast<long>(kept.size()));
  // The minimum is the padding 0, which proves that the table's -1 was not written into the row.
  EXPECT_EQ(*std::min_element(encoded.ids[0].begin(), encoded.ids[0].end()), 0);
}

TEST(Supertonic3UnicodeProcessor, CutsLongTextAtAWholeCharacter) {
  // 41 Hangul syllables of three jamo each (각) after "<ko>": 4 + 123 = 127 scalars, so
  // the 42nd syllable would be split at 128; it is left out whole.
  const Supertonic3UnicodeProcessor processor{supertonic3test::identityIndexer(0x12000)};
  std::string text;
  for (int i = 0; i < 45; ++i) text += "\uAC01";
  // The length is reported uncut, 145 here, so a caller can see that a text exceeds the 128 of a
  // row before encoding it.
  EXPECT_EQ(processor.encodedLength(text, "ko"), 4 + 45 * 3 + 1 + 5);
  const auto encoded = processor.encode({text}, {"ko"});
  // The cut takes the period and the closing tag along with the remaining syllables; they are not
  // moved up into the free slot.
  EXPECT_EQ(std::count(encoded.mask[0][0].begin(), encoded.mask[0][0].end(), 1.0f), 127);
  EXPECT_EQ(encoded.ids[0][124], 0x1100);  // ᄀ
  EXPECT_EQ(encoded.ids[0][125], 0x1161);  // ᅡ
  EXPECT_EQ(encoded.ids[0][126], 0x11A8);  // ᆨ
  EXPECT_EQ(encoded.ids[0][127], 0);
  // Short Latin text fills exactly 128 when it reaches that far.
  const auto full = processor.encode({std::string(200, 'a')}, {"en"});
  // Here the cut falls between plain letters, so nothing is held back: 4 scalars of tag and 124 of
  // the 200 letters.
  EXPECT_EQ(std::count(full.mask[0][0].begin(), full.mask[0][0].end(), 1.0f), 128);
}

// Codes are matched exactly, case included, and the error's message is the bare code. The first
// language is valid in each round, so the check must look past it.
TEST(Supertonic3UnicodeProcessor, RefusesUnknownLanguagesExactly) {
  const Supertonic3UnicodeProcessor processor{supertonic3test::identityIndexer(0x80)};
  for (const char* code : {"zh", "EN", ""}) {
    try {
      processor.encode({"fine", "text"}, {"en", code});
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining codes are still tried.
      ADD_FAILURE() << code;
    } catch (const Supertonic3Error& error) {
      EXPECT_EQ(error.kind(), Supertonic3ErrorKind::unsupportedLanguage);
      EXPECT_EQ(error.message(), code);
    }
  }
  // Two texts with one language is a caller's mistake and has its own exception type, separate
  // from the unsupported language.
  EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), std::invalid_argument);
}

// The result is indexed by text, then a single channel, then position. A length beyond the width
// is clamped: 9 in a width of 4 gives four ones.
TEST(Supertonic3UnicodeProcessor, MaskRows) {
  const auto rows = Supertonic3UnicodeProcessor::mask({0, 2, 9}, 4);
  EXPECT_EQ(rows, (std::vector<std::vector<std::vector<float>>>{{{0, 0, 0, 0}}, {{1, 1, 0, 0}}, {{1, 1, 1, 1}}}));
}

}  // namespace
}  // namespace corvane
