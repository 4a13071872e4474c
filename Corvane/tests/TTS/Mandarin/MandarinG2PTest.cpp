/*
 * Runs the Mandarin front end from text to phoneme string over a small in-memory pinyin
 * dictionary. Readings come from a user lexicon first, then from the dictionary, with an optional
 * polyphone model choosing where a character has several; the syllables then pass through tone
 * sandhi and are spelled in bopomofo-based symbols. The fixture builds that model from a generated
 * graph, a vocabulary file and a catalog, so its choices can be worked out by hand. Other tests
 * take the BERT tokenizer, the custom lexicon and the Han detection on their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2P.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::MandarinBertTokenizer;
using corvane::MandarinCustomLexicon;
using corvane::MandarinG2P;
using corvane::MandarinG2pwModel;
using corvane::MandarinPinyinDict;
using corvane::VaroreDezError;

// Decodes the first UTF-8 character of the string; the lead byte tells how many bytes follow. The
// input must be non-empty and well formed, since nothing is checked. For 你 (E4 BD A0) the
// three-byte branch gives 0x4000 + 0xF40 + 0x20 = 0x4F60.
std::uint32_t scalarOf(const std::string& character) {
  const auto bytes = reinterpret_cast<const unsigned char*>(character.data());
  if (bytes[0] < 0x80) return bytes[0];
  if (bytes[0] < 0xE0) return (bytes[0] & 0x1Fu) << 6 | (bytes[1] & 0x3Fu);
  if (bytes[0] < 0xF0) return (bytes[0] & 0x0Fu) << 12 | (bytes[1] & 0x3Fu) << 6 | (bytes[2] & 0x3Fu);
  return (bytes[0] & 0x07u) << 18 | (bytes[1] & 0x3Fu) << 12 | (bytes[2] & 0x3Fu) << 6 | (bytes[3] & 0x3Fu);
}

// A small dictionary in the shape of the real one: tone-mark readings, polyphones with
// their default reading first.
std::shared_ptr<const MandarinPinyinDict> sampleDict() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> singles = {
      {"你", {"nǐ"}},           {"好", {"hǎo"}},
      {"世", {"shì"}},          {"界", {"jiè"}},
      {"一", {"yī"}},           {"不", {"bù"}},
      {"是", {"shì"}},          {"天", {"tiān"}},
      {"样", {"yàng"}},         {"二", {"èr"}},
      {"零", {"líng"}},         {"九", {"jiǔ"}},
      {"十", {"shí"}},          {"花", {"huā"}},
      {"儿", {"ér"}},           {"月", {"yuè"}},
      {"年", {"nián"}},         {"百", {"bǎi"}},
      {"分", {"fēn"}},          {"之", {"zhī"}},
      {"五", {"wǔ"}},           {"点", {"diǎn"}},
      {"三", {"sān"}},          {"四", {"sì"}},
      {"银", {"yín"}},          {"走", {"zǒu"}},
      {"而", {"ér"}},           {"然", {"rán"}},
      {"展", {"zhǎn"}},         {"览", {"lǎn"}},
      {"馆", {"guǎn"}},         {"第", {"dì"}},
      {"个", {"gè"}},           {"千", {"qiān"}},
      {"夜", {"yè"}},           {"嗯", {"ńg"}},
      {"行", {"xíng", "háng"}}, {"长", {"cháng", "zhǎng"}},
      {"了", {"le", "liǎo"}}};
  MandarinPinyinDict::Singles singleMap;
  // Single characters are keyed by code point, while phrases below are keyed by their UTF-8 text.
  for (const auto& [character, readings] : singles) singleMap[scalarOf(character)] = readings;
  // A phrase holds one reading per character, which settles polyphones: 行 alone defaults to xíng,
  // but in 银行 it is háng.
  MandarinPinyinDict::Phrases phrases = {{"你好", {"nǐ", "hǎo"}},
                                         {"世界", {"shì", "jiè"}},
                                         {"银行", {"yín", "háng"}},
                                         {"展览馆", {"zhǎn", "lǎn", "guǎn"}}};
  return std::make_shared<const MandarinPinyinDict>(std::move(phrases), std::move(singleMap));
}

// Turns a thrown error into a string with a prefix, so that failing inputs can stand in the same
// table as good ones. The kind is checked here because the returned text does not carry it.
std::string phonemesOf(const MandarinG2P& g2p, const std::string& text) {
  try {
    return g2p.phonemize(text);
  } catch (const VaroreDezError& error) {
    EXPECT_EQ(error.kind(), VaroreDezError::Kind::inputProcessingFailed);
    return std::string("error: ") + error.message();
  }
}

// With neither user lexicon nor model, the readings come from the dictionary alone. For 你好 it
// gives ni3 hao3, sandhi makes that ni2 hao3, and the spelling is ㄋㄧ2ㄏㄠ3. Numbers become
// characters first: 50% is read as 百分之五十 and then looked up like other text.
TEST(MandarinG2P, TurnsSampleTextsIntoKokoroMandarinPhonemes) {
  const MandarinG2P g2p(sampleDict(), nullptr, nullptr);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"你好，世界", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4"},
      {"  你好 \u3000 世界。", "ㄋㄧ2ㄏㄠ3 ㄕ十4ㄐㄝ4."},
      {"「好」", "\u201cㄏㄠ3\u201d"},
      {"abc", "abc"},
      {"好龘好", "ㄏㄠ3龘ㄏㄠ3"},  // a character without reading stands as it is
      {"展览馆", "ㄓㄢ2ㄌㄢ2ㄍ万3"},
      // Tone sandhi of 不 and 一 and erhua of 儿.
      {"不是", "ㄅㄨ2ㄕ十4"},
      {"一天一样", "ㄧ4ㄊ言1ㄧ2阳4"},
      {"花儿", "ㄏ穵ㄦ1"},
      {"然而", "ㄖㄢ2ㄦ2"},  // 而 is no 儿 ending
      // Numbers are read, the digits of a year and 十二 keep their 二, 一 read as a number
      // keeps its first tone.
      {"2019年", "ㄦ4ㄌ应2ㄧ1ㄐ又3ㄋ言2"},
      {"十二", "ㄕ十2ㄦ4"},
      {"十一月", "ㄕ十2ㄧ1月4"},
      {"3.14", "ㄙㄢ1ㄉ言3ㄧ1ㄙㄭ4"},
      {"第1个", "ㄉㄧ4ㄧ1ㄍㄜ4"},
      {"1001夜", "ㄧ4ㄑ言1ㄌ应2ㄧ1ㄝ4"},
      {"50%", "ㄅㄞ3ㄈㄣ1ㄓ十1ㄨ3ㄕ十2"},
      // A paragraph: sandhi runs over everything between two punctuation marks.
      {"你好，世界。2019年十一月，不是一天。",
       "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4.ㄦ4ㄌ应2ㄧ1ㄐ又3ㄋ言2ㄕ十2ㄧ1月4,ㄅㄨ2ㄕ十4ㄧ4ㄊ言1."},
      {"嗯好", "ㄏㄠ3"},  // ng cannot be spelled: dropped with a warning, the rest stays
      {"   ", "error: (empty input)"},
      {"嗯", "error: Mandarin G2P produced no phonemes for input '嗯'"},
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(phonemesOf(g2p, text), phonemes) << text;
}

TEST(MandarinG2P, UserLexiconWinsOverTheDictionary) {
  // The word stands first on a line, followed by its tokens. A plain token is pinyin with a tone
  // digit; one that starts with @ is taken as finished symbols, tone digits included, so @ㄡ1ㄎㄟ1
  // can cover two syllables.
  MandarinG2P g2p(sampleDict(), MandarinCustomLexicon::parse("行长 hang2 zhang3\n卡拉OK ka3 la1 @ㄡ1ㄎㄟ1\nOK @ㄡ1\n"));
  // From the dictionary alone 行长 would be xing2 chang2, the first reading of each character.
  EXPECT_EQ(g2p.phonemize("好天行长"), "ㄏㄠ3ㄊ言1ㄏㄤ2ㄓㄤ3");
  // The match begins at the Han character 卡 and may then run on over the Latin letters of the same
  // entry.
  EXPECT_EQ(g2p.phonemize("卡拉OK"), "ㄎㄚ3ㄌㄚ1ㄡ1ㄎㄟ1");
  // Matching starts only at characters of the Han route: "OK" alone is literal text.
  EXPECT_EQ(g2p.phonemize("OK"), "OK");
  // Lexicon syllables take sandhi with their neighbours.
  g2p.setCustomLexicon(MandarinCustomLexicon::parse("你 ni3\n"));
  // The entry says ni3, yet the result has tone 2, because the third tone of 好 follows.
  EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
}

class MandarinPolyphoneTest : public ::testing::Test {
 protected:
  // Labels in text order: ˙ㄌㄜ 0, ㄌㄧㄠˇ 1, ㄏㄤˊ 2, ㄒㄧㄥˊ 3, ㄓㄤˇ 4, ㄔㄤˊ 5. The stand-in picks
  // the label whose number is the token id of the next character: 长 2, 走 3, [SEP] 4.
  std::shared_ptr<MandarinG2pwModel> polyphoneModel(const vesk::testing::OnnxGraph& graph, int maxLength = 16) {
    // Both the model and the vocabulary are written under the fixture's directory, so the paths
    // stay the same when a test builds a second model.
    auto model = platform::ml::MLModel::load(vesk::testing::writeCompiledModel(dir.path() / "g2pw.mlmodelc", graph));
    // A token's id is its line number counted from zero, which gives the ids named above. 行 and 了
    // are absent and are encoded as [UNK].
    std::ofstream(dir.path() / "vocab.txt") << "[PAD]\n[UNK]\n长\n走\n[SEP]\n[CLS]\n";
    // The order of these lines does not set the label numbers: ㄒㄧㄥˊ is listed first but is label
    // 3, after sorting.
    corvane::MandarinPolyphoneCatalog catalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n了 ˙ㄌㄜ\n了 ㄌㄧㄠˇ\n");
    return std::make_shared<MandarinG2pwModel>(model, MandarinBertTokenizer::load(dir.path() / "vocab.txt"),
                                               std::move(catalog), maxLength);
  }
  vesk::testing::TempDir dir;
};

TEST_F(MandarinPolyphoneTest, ModelDecisionsBecomeSyllablesOfThePipeline) {
  const MandarinG2P plain(sampleDict(), nullptr, nullptr);
  // The argument 6 matches the six distinct readings in the fixture's catalog.
  const MandarinG2P withModel(sampleDict(), nullptr, polyphoneModel(corvane::standin::polyphoneGraph(6)));
  EXPECT_EQ(plain.phonemize("行长"), "ㄒ应2ㄔㄤ2");
  // 行 is followed by 长 (id 2), which picks ㄏㄤˊ, so hang2; 长 is followed by [SEP] (id 4), which
  // picks ㄓㄤˇ, so zhang3.
  EXPECT_EQ(withModel.phonemize("行长"), "ㄏㄤ2ㄓㄤ3");
  // 了 gets no label of its own (the stand-in names 4): its first candidate, the neutral
  // ˙ㄌㄜ, read as le5.
  EXPECT_EQ(withModel.phonemize("行走了"), "ㄒ应2ㄗㄡ3ㄌㄜ5");
  // A polyphone inside a dictionary phrase is no target.
  EXPECT_EQ(withModel.phonemize("银行"), "阴2ㄏㄤ2");
  // Characters cut off by the model's length limit keep the dictionary's reading.
  const MandarinG2P shortModel(sampleDict(), nullptr, polyphoneModel(corvane::standin::polyphoneGraph(6), 4));
  // The limit of 4 counts [CLS] and [SEP], so two characters fit. The first 行长 is decided by the
  // model; the second keeps the default readings xing2 chang2.
  EXPECT_EQ(shortModel.phonemize("行长行长"), "ㄏㄤ2ㄓㄤ3ㄒ应2ㄔㄤ2");
}

// The graph loads and runs but names its output scores instead of logits, so the error arises only
// when the model is asked. Phonemizing must still succeed with the dictionary's readings and leave
// a warning.
TEST_F(MandarinPolyphoneTest, AFailingModelFallsBackToTheDictionary) {
  vesk::testing::OnnxGraph broken("g2pw");
  broken.input("input_ids", vesk::testing::TensorType::Int32, {1, "L"})
      .output("scores", vesk::testing::TensorType::Int32, {1, "L"});
  broken.node("Identity", {"input_ids"}, {"scores"});
  const MandarinG2P g2p(sampleDict(), nullptr, polyphoneModel(broken));
  vesk::testing::LogCapture log("MandarinG2P");
  EXPECT_EQ(g2p.phonemize("行长"), "ㄒ应2ㄔㄤ2");
  EXPECT_TRUE(
      log.contains("g2pW disambiguation failed (g2pW model output 'logits' is missing) \u2014 falling back to "
                   "dict pick"));
}

TEST_F(MandarinPolyphoneTest, TokenizerLooksEachCharacterUpWhole) {
  // The CRLF line ends must be stripped, or 长 would be stored with a carriage return and the
  // lookups below would miss.
  std::ofstream(dir.path() / "crlf.txt") << "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行长\r\n行\r\n##长\r\n长\r\na\r\n";
  const auto tokenizer = MandarinBertTokenizer::load(dir.path() / "crlf.txt");
  EXPECT_EQ(tokenizer.padId(), 0);
  EXPECT_EQ(tokenizer.clsId(), 2);
  EXPECT_EQ(tokenizer.vocab().at("长"), 7);
  EXPECT_EQ(tokenizer.vocab().size(), 9u);  // the empty last line is no token
  // No merging into 行长 and no "##" continuation pieces; no lower-casing of "A".
  const auto encoded = tokenizer.encode({"行", "长", "A"}, 8);
  // [CLS] 2, 行 5, 长 7, [UNK] 1 for the capital A, [SEP] 3, then [PAD] 0 up to the length of 8.
  EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, 5, 7, 1, 3, 0, 0, 0}));
  EXPECT_EQ(encoded.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(encoded.tokenTypeIds, std::vector<std::int32_t>(8, 0));
  // Positions are shifted by one because [CLS] takes index 0.
  EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<int>{1, 2, 3}));
  // Of 600 characters, 512 - 2 = 510 keep a position; a character past that index has no entry at
  // all, so callers must check the size first.
  EXPECT_EQ(tokenizer.encode(std::vector<std::string>(600, "行"), 512).tokenPositionForChar.size(), 510u);

  std::ofstream(dir.path() / "lacking.txt") << "[CLS]\n[SEP]\n";
  try {
    MandarinBertTokenizer::load(dir.path() / "lacking.txt");
    FAIL() << "no error";
  } catch (const MandarinBertTokenizer::LoadError& error) {
    EXPECT_STREQ(error.what(), "BERT vocab is missing required special token '[PAD]'");
  }
  // Opening the stream is enough to create a file of zero bytes.
  std::ofstream(dir.path() / "empty.txt");
  EXPECT_THROW(MandarinBertTokenizer::load(dir.path() / "empty.txt"), MandarinBertTokenizer::LoadError);
}

// Gives the parser's message, or a fixed text when the input is accepted, so both outcomes fit in
// one table.
std::string lexiconError(const std::string& text) {
  try {
    MandarinCustomLexicon::parse(text);
  } catch (const VaroreDezError& error) {
    return error.what();
  }
  return "(parsed)";
}

TEST(MandarinCustomLexicon, ValidatesEveryLineAndToken) {
  const std::string prefix = "VaroreDez input processing failed: MandarinCustomLexicon: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "(parsed)"},
      {"# comment\n\n   \n", "(parsed)"},
      {"北 bei3\n\n行长\n", prefix + "line 3 has no tokens: '行长'"},
      {"\n北 bei3\n\n\n北 bei4\n", prefix + "duplicate word '北' on line 5"},
      {"子 zi0", prefix + "'子' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
      {"子 zi6", prefix + "'子' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
      {"子 zi", prefix + "'子' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
      {"子 4", prefix + "'子' has invalid pinyin token '4' (expected base+tone-digit, e.g. 'zi4')"},
      {"嗯 ng5", prefix + "'嗯' token 'ng5' parsed but MandarinBopomofoMap can't encode it"},
      {"呣 m2", "(parsed)"},
      {"中 @", prefix + "'中' has a bare '@' token"},
      {"中 @ㄓ中4", "(parsed)"},
      {"中 @abc", prefix + "'中' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
      {"中 @@", prefix + "'中' bopomofo token contains char '@' that is not in the v1.1-zh vocab"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lexiconError(text), expected) << text;

  const auto lexicon = MandarinCustomLexicon::parse("北 bei3\n北京 BEI3 jing1\r\n绿 lü4\n");
  EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
  // Case, the carriage return and the spelling of ü leave no trace in the parsed entries: BEI3
  // equals bei3 and lü4 equals lv4.
  EXPECT_EQ(lexicon, MandarinCustomLexicon::parse("北 bei3\n北京 bei3 jing1\n绿 lv4\n"));
  const std::vector<std::string> characters = {"北", "京", "大", "学"};
  const auto match = lexicon.longestMatch(characters, 0);
  ASSERT_TRUE(match);
  // Both 北 and 北京 match at index 0, and the longer one must win.
  EXPECT_EQ(match->length, 2u);
  EXPECT_FALSE(lexicon.longestMatch(characters, 2));
  EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(characters, 0));
  EXPECT_EQ(MandarinCustomLexicon::empty().maxKeyCharCount(), 0);

  // On a conflict the argument of merged replaces the entry of the object it is called on.
  const auto merged = MandarinCustomLexicon::parse("行 hang2\n").merged(MandarinCustomLexicon::parse("行 xing2\n"));
  EXPECT_EQ(merged, MandarinCustomLexicon::parse("行 xing2\n"));
  // Refused in turn: an empty word, a word without tokens, and an empty token.
  EXPECT_THROW(MandarinCustomLexicon::fromTokenStrings({{"", {"a1"}}}), VaroreDezError);
  EXPECT_THROW(MandarinCustomLexicon::fromTokenStrings({{"a", {}}}), VaroreDezError);
  EXPECT_THROW(MandarinCustomLexicon::fromTokenStrings({{"a", {""}}}), VaroreDezError);

  vesk::testing::TempDir dir;
  // The bytes FF and FE cannot occur in UTF-8, so loading must stop before any line is parsed.
  std::ofstream(dir.path() / "bad.txt") << "\xFF\xFE";
  try {
    MandarinCustomLexicon::load(dir.path() / "bad.txt");
    FAIL() << "no error";
  } catch (const VaroreDezError& error) {
    EXPECT_EQ(std::string(error.what()), prefix + "file is not valid UTF-8 at " + (dir.path() / "bad.txt").string());
  }
}

TEST(MandarinG2P, RecognizesHanText) {
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi("abc ㄓㄨㄥ1"));  // bopomofo is no Han text
  // One Han character among Latin letters is enough. 〇 (U+3007) lies outside the main ideograph
  // block, and U+20000 below needs four UTF-8 bytes.
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc\u3007"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\U00020000"));
}

}  // namespace
