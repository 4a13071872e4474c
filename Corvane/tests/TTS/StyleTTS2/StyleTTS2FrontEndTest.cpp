#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"

namespace {

using corvane::StyleTTS2Error;
using corvane::StyleTTS2Phonemizer;
namespace TextCleaner = corvane::StyleTTS2TextCleaner;
using Ids = std::vector<std::int32_t>;

// The word model is the echoing stand-in: lower-case letters come back as "/x/", anything
// else is unknown to it, so a word of capitals gets no result. Each test has a word model
// of its own, which loads from the test's home whatever other tests loaded before.
class StyleTTS2FrontEndTest : public corvane::testing::TemporaryHomeTest {
 protected:
  void SetUp() override { corvane::standin::writeEnglishG2P(dir.path() / ".cache" / "corvane" / "Models" / "kokoro"); }

  StyleTTS2Phonemizer phonemizer() {
    return StyleTTS2Phonemizer({{"hello", {"h", "ə", "l", "O"}},
                                {"world", {"w", "ɜ", "ɹ", "l", "d"}},
                                {"us", {"ʌ", "s"}},
                                {"ai", {"ˈ", "a"}},
                                {"nasa", {"n", "æ", "s", "ə"}},
                                {"don't", {"d", "O", "n", "t"}},
                                {"wellknown", {"w", "ɛ", "l", "n", "O", "n"}},
                                {"polish", {"p", "O", "l", "ɪ", "ʃ"}}},
                               {{"A", {"A"}},
                                {"I", {"I"}},
                                {"U", {"j", "u"}},
                                {"S", {"ɛ", "s"}},
                                {"X", {"ɛ", "k", "s"}},
                                {"Q", {"k", "j", "u"}},
                                {"Z", {"z", "i"}},
                                {"Polish", {}}},
                               wordModel);
  }

  corvane::G2PModel wordModel;
};

TEST_F(StyleTTS2FrontEndTest, ResolvesEachWordFromItsSource) {
  const StyleTTS2Phonemizer front = phonemizer();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"!?", "! ?"},                           // marks are tokens of their own, and resolved
      {"hello, world.", "həloʊ , wɜɹld ."},    // lexicon, shorthand expanded
      {"AI and US", "eɪ aɪ /a//n//d/ ju ɛs"},  // letter names before the lexicon's "ai"
      {"us", "ʌs"},                            // lower case: the lexicon
      {"NASA XQZ", "næsə ɛks kju zi"},         // known capitals, then unknown ones spelled
      {"don't well-known", "doʊnt wɛlnoʊn"},   // one token each; the key drops the hyphen
      {"Polish", "/o//l//i//s//h/"},           // an empty exact entry hides "polish"
      {"hello ABCDEF A1", "həloʊ ABCDEF A1"},  // six capitals, a digit: the model, no result
      {"  cab\n", "/c//a//b/"},                // the model, as a last resort
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(front.phonemize(text), phonemes) << text;
  EXPECT_TRUE(log.contains("G2P returned nil for 'ABCDEF'; passing graphemes"));
  EXPECT_TRUE(log.contains("Phonemized 3 tokens \u2014 lexicon hits: 1, G2P fallback: 0"));
}

TEST_F(StyleTTS2FrontEndTest, BlankTextIsEmptyAndUnresolvedTextFails) {
  const StyleTTS2Phonemizer front = phonemizer();
  EXPECT_EQ(front.phonemize("   \n"), "");
  EXPECT_TRUE(log.lines().empty());

  const std::string text = " ABCDEFG ABCDEFG ABCDEFG ABCDEFG ABCDEFG ABCDEFG";
  try {
    front.phonemize(text);
    FAIL() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed);
    EXPECT_EQ(
        std::string(error.what()),
        "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + text.substr(0, 40) + "')");
  }
}

TEST_F(StyleTTS2FrontEndTest, AFailingWordModelPassesTheWordOn) {
  std::filesystem::remove_all(dir.path() / ".cache");
  const StyleTTS2Phonemizer front({}, {{"A", {"A"}}, {"I", {"I"}}}, wordModel);
  EXPECT_EQ(front.phonemize("AI cab"), "eɪ aɪ cab");
  EXPECT_TRUE(log.anyContains("G2P failed for 'cab': Failed to load G2P g2p_vocab.json"));
  EXPECT_FALSE(log.anyContains("Phonemized"));  // no lower-case table, no statistics
}

TEST(StyleTTS2TextCleaner, HoldsTheSymbolTableAndEncodesCharacters) {
  EXPECT_EQ(TextCleaner::vocabularySize(), 177u);
  const auto& symbols = TextCleaner::symbols();
  EXPECT_EQ(symbols[0], "$");
  EXPECT_EQ(symbols[14], "\u201C");
  EXPECT_EQ(symbols[16], " ");
  EXPECT_EQ(symbols[17], "A");
  EXPECT_EQ(symbols[68], "z");
  EXPECT_EQ(symbols[69], "\u0251");
  EXPECT_EQ(symbols[174], "'\u0329");
  EXPECT_EQ(symbols[175], "'");
  EXPECT_EQ(symbols[176], "\u1D7B");
  EXPECT_EQ(TextCleaner::dictionary().size(), 177u);

  EXPECT_EQ(TextCleaner::encode("h\u02C8\u025B", true), (Ids{0, 50, 156, 86}));
  EXPECT_EQ(TextCleaner::encode("#", false), Ids{});
  EXPECT_EQ(TextCleaner::encode("'\u0329'\u201D", false), (Ids{174, 175, 15}));
  EXPECT_EQ(StyleTTS2Phonemizer({}, {}).encode("!"), (Ids{0, 5}));
}

}  // namespace
