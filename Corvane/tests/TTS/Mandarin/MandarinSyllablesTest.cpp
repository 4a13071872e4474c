/*
 * Tests the stages that turn pinyin into Mandarin phoneme symbols, each on its own and without
 * dictionary or model. Pinyin in tone-mark or tone-digit form becomes a Syllable of base, tone and
 * erhua flag; erhua merging and tone sandhi edit a list of these in place, and the bopomofo map
 * spells the result. The lists of flags and word spans passed along refer to syllables by index,
 * so they must match the list as it is before the call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinNormalizer.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace {

using corvane::MandarinPinyinNormalizer::Syllable;
namespace pinyin = corvane::MandarinPinyinNormalizer;
namespace bopomofo = corvane::MandarinBopomofoMap;

TEST(MandarinPinyinNormalizer, ReadsToneMarkAndToneDigitForms) {
  const std::vector<std::pair<std::string, Syllable>> marked = {
      {"zhōng", {"zhong", 1}},
      {"lǜ", {"lv", 4}},
      {"lü", {"lv", 5}},
      {"de", {"de", 5}},
      {"Zhōng", {"Zhong", 1}},
      {"Ā", {"Ā", 5}},
      {"ń", {"n", 2}},
      {"ḿ", {"m", 2}},
      {"āá", {"aa", 2}},
      {"nǚ", {"nv", 3}},
      {"e\u0301", {"e\u0301", 5}},
  };
  for (const auto& [text, expected] : marked) EXPECT_EQ(pinyin::normalize(text), expected) << text;

  // The digit reader is strict: it lower-cases the base, wants a final digit from 1 to 5 after at
  // least one letter, and returns nothing for a tone mark or the lu: spelling.
  const std::vector<std::pair<std::string, std::optional<Syllable>>> digits = {
      {"zhong1", Syllable{"zhong", 1}},
      {"ZHONG1", Syllable{"zhong", 1}},
      {"lü4", Syllable{"lv", 4}},
      {"LÜ4", Syllable{"lv", 4}},
      {"ma5", Syllable{"ma", 5}},
      {"ma0", std::nullopt},
      {"ma6", std::nullopt},
      {"ma", std::nullopt},
      {"5", std::nullopt},
      {"zhōng1", std::nullopt},
      {"lu:3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : digits) EXPECT_EQ(pinyin::parseDigitForm(text), expected) << text;
}

// Writes a syllable with its tone mark by the orthographic rule, independently of the
// library: the mark goes on a or e when present, on the o of ou, otherwise on the last
// vowel (so iu → iú and ui → uí); ü is written ü.
std::string toneMarked(const std::string& base, int tone) {
  // The marks stand in tone order, so tone 1 is at index 0. The letter v stands for ü.
  static const std::vector<std::pair<char, std::vector<std::string>>> kMarked = {
      {'a', {"ā", "á", "ǎ", "à"}}, {'e', {"ē", "é", "ě", "è"}}, {'i', {"ī", "í", "ǐ", "ì"}},
      {'o', {"ō", "ó", "ǒ", "ò"}}, {'u', {"ū", "ú", "ǔ", "ù"}}, {'v', {"ǖ", "ǘ", "ǚ", "ǜ"}}};
  std::size_t at = std::string::npos;
  if (base.find('a') != std::string::npos) {
    at = base.find('a');
  } else if (base.find('e') != std::string::npos) {
    at = base.find('e');
  } else if (base.find("ou") != std::string::npos) {
    at = base.find("ou");
  } else {
    // The last of these vowels takes the mark: u in liu, i in gui, o in xiong. Without a vowel the
    // position stays npos and no letter is marked.
    at = base.find_last_of("iouv");
  }
  std::string out;
  for (std::size_t i = 0; i < base.size(); ++i) {
    // Tone 5 is written without a mark. The tone must be at least 1, since tone - 1 is the index
    // into the marks.
    if (i == at && tone <= 4) {
      for (const auto& [letter, marks] : kMarked) {
        if (letter == base[i]) out += marks[static_cast<std::size_t>(tone - 1)];
      }
    } else {
      out += base[i] == 'v' ? std::string("ü") : std::string(1, base[i]);
    }
  }
  return out;
}

TEST(MandarinPinyinNormalizer, ToneMarkAndToneDigitFormsAgree) {
  const std::vector<std::string> bases = {"zhong", "lv",  "nve", "liu", "gui", "xiong", "er", "yuan", "shuai", "kou",
                                          "jia",   "hao", "qu",  "lve", "a",   "o",     "e",  "yi",   "wu",    "nv"};
  for (const auto& base : bases) {
    for (int tone = 1; tone <= 5; ++tone) {
      std::string digitForm = base;
      // Writes the digit form with ü, so nve with tone 4 is parsed from nüe4 and compared with the
      // reading of nüè.
      if (digitForm.find('v') != std::string::npos) digitForm.replace(digitForm.find('v'), 1, "ü");
      const auto fromDigits = pinyin::parseDigitForm(digitForm + std::to_string(tone));
      // Must be an ASSERT, because the next line dereferences the optional.
      ASSERT_TRUE(fromDigits) << base << tone;
      EXPECT_EQ(pinyin::normalize(toneMarked(base, tone)), *fromDigits) << toneMarked(base, tone);
    }
  }
}

// One symbol may stand for a whole final, as 中 does for ong in zhong. After j, q and x a written u
// is ü, so ju ends in ㄩ. Erhua puts ㄦ between the final and the tone digit, and tone 0 writes no
// digit. Bases that cannot be spelled, the empty one among them, give nullopt.
TEST(MandarinBopomofoMap, EncodesSyllablesInTheVocabularySymbols) {
  struct Case {
    std::string base;
    int tone;
    bool erhua;
    std::optional<std::string> symbols;
  };
  const std::vector<Case> cases = {
      {"ni", 3, false, "ㄋㄧ3"},      {"zhong", 1, false, "ㄓ中1"},   {"shi", 4, false, "ㄕ十4"},
      {"zi", 3, false, "ㄗㄭ3"},      {"ri", 4, false, "ㄖ十4"},      {"xue", 2, false, "ㄒ月2"},
      {"ju", 4, false, "ㄐㄩ4"},      {"quan", 2, false, "ㄑ元2"},    {"xun", 4, false, "ㄒ云4"},
      {"lv", 4, false, "ㄌㄩ4"},      {"lve", 4, false, "ㄌ月4"},     {"gui", 4, false, "ㄍ为4"},
      {"dun", 4, false, "ㄉ文4"},     {"liu", 2, false, "ㄌ又2"},     {"jiong", 3, false, "ㄐ用3"},
      {"yi", 1, false, "ㄧ1"},        {"wu", 3, false, "ㄨ3"},        {"yu", 2, false, "ㄩ2"},
      {"yuan", 2, false, "元2"},      {"yun", 4, false, "云4"},       {"you", 3, false, "又3"},
      {"wo", 3, false, "我3"},        {"er", 2, false, "ㄦ2"},        {"a", 1, false, "ㄚ1"},
      {"m", 2, false, "ㄇ2"},         {"hua", 1, true, "ㄏ穵ㄦ1"},    {"zhi", 0, false, "ㄓ十"},
      {"ng", 5, false, std::nullopt}, {"yo", 1, false, std::nullopt}, {"", 1, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bopomofo::encode(c.base, c.tone, c.erhua), c.symbols) << c.base << c.tone;
}

// The input carries no tone mark. ㄓ and ㄙ alone are full syllables and gain an i, while ㄅ alone is
// none. ü comes back as v after n but as u after j, following pinyin spelling.
TEST(MandarinBopomofoMap, ReadsStandardBopomofoBackAsPinyin) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ㄒㄧㄥ", "xing"},    {"ㄏㄤ", "hang"},   {"ㄓ", "zhi"},       {"ㄙ", "si"},        {"ㄩㄝ", "yue"},
      {"ㄋㄩ", "nv"},        {"ㄐㄩㄢ", "juan"}, {"ㄓㄨㄥ", "zhong"}, {"ㄨㄥ", "weng"},    {"ㄍㄨㄟ", "gui"},
      {"ㄌㄧㄡ", "liu"},     {"ㄉㄜ", "de"},     {"ㄧ", "yi"},        {"ㄑㄩㄥ", "qiong"}, {"ㄅ", std::nullopt},
      {"abc", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [symbols, expected] : cases) EXPECT_EQ(bopomofo::pinyinOfBopomofo(symbols), expected) << symbols;
}

// Leaves the erhua flag at its default, which keeps the tables below short.
std::vector<Syllable> syllables(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<Syllable> out;
  for (const auto& [base, tone] : list) out.push_back({base, tone});
  return out;
}

// Reduces a list to its tones, since sandhi is judged here by tones alone.
std::vector<int> tones(const std::vector<Syllable>& list) {
  std::vector<int> out;
  for (const auto& syllable : list) out.push_back(syllable.tone);
  return out;
}

// 不 rises to tone 2 before a fourth tone. 一 becomes 2 before a fourth tone and 4 before a first.
// In a run of third tones all but the last turn to 2, and a neutral tone ends the run: 3 5 3 3
// gives 3 5 2 3.
TEST(MandarinToneSandhi, AppliesBuYiAndThirdToneRules) {
  struct Case {
    std::vector<Syllable> in;
    std::vector<int> out;
  };
  const std::vector<Case> cases = {
      {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},                    // 不是
      {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},                    // 不好
      {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},                   // 一天
      {syllables({{"yi", 1}, {"yang", 4}}), {2, 4}},                   // 一样
      {syllables({{"yi", 1}, {"ge", 5}}), {1, 5}},                     // 一 before a neutral tone
      {syllables({{"ni", 3}, {"hao", 3}}), {2, 3}},                    // 你好
      {syllables({{"zhan", 3}, {"lan", 3}, {"guan", 3}}), {2, 2, 3}},  // 展览馆
      {syllables({{"hao", 3}, {"ma", 5}, {"ni", 3}, {"hao", 3}}), {3, 5, 2, 3}},
      {syllables({{"ni", 3}}), {3}},
  };
  for (const auto& c : cases) {
    // Sandhi works in place and the table is const, so it gets a copy.
    auto list = c.in;
    corvane::MandarinToneSandhi::apply(list);
    EXPECT_EQ(tones(list), c.out);
  }
  // A digit 一 keeps its first tone when the caller says so: 二零一九 (er4 ling2 yi1 jiu3).
  auto year = syllables({{"er", 4}, {"ling", 2}, {"yi", 1}, {"jiu", 3}});
  // One flag per syllable, in the same order; the third protects yi1.
  const bool keeps[] = {false, false, true, false};
  corvane::MandarinToneSandhi::apply(year, keeps);
  EXPECT_EQ(tones(year), (std::vector<int>{4, 2, 1, 3}));
}

// The folded 儿 disappears from the list, and the syllable before it keeps its own tone and gets
// the flag.
TEST(MandarinErhua, FoldsTheErEndingButNeverTheNumeralTwo) {
  auto flower = syllables({{"hua", 1}, {"er", 2}});
  corvane::MandarinErhua::merge(flower);
  // Stops the test before the element is read if nothing was left in the list.
  ASSERT_EQ(flower.size(), 1u);
  EXPECT_EQ(flower[0], (Syllable{"hua", 1, true}));
  EXPECT_EQ(bopomofo::encode(flower[0].base, flower[0].tone, flower[0].erhua), "ㄏ穵ㄦ1");

  // An er with neutral tone folds just like one with tone 2.
  auto neutral = syllables({{"na", 3}, {"er", 5}});
  corvane::MandarinErhua::merge(neutral);
  EXPECT_EQ(neutral, (std::vector<Syllable>{{"na", 3, true}}));

  // These stay as they are: an er at the head or after another er, and an er with tone 3 or 4,
  // which is how 耳 and 二 differ from the ending.
  for (auto list : {syllables({{"er", 2}, {"er", 2}}), syllables({{"er", 2}, {"hao", 3}}),
                    syllables({{"shi", 2}, {"er", 4}}),                         // 十二
                    syllables({{"er", 4}, {"ling", 2}, {"er", 4}, {"si", 4}}),  // 二零二四
                    syllables({{"mu", 4}, {"er", 3}})}) {                       // 木耳
    const auto before = list;
    corvane::MandarinErhua::merge(list);
    EXPECT_EQ(list, before);
  }

  // The caller's word decides; the origins of the syllables left are returned.
  auto marked = syllables({{"ran", 2}, {"er", 2}, {"hua", 1}, {"er", 2}});  // 然而 花儿
  // Tones alone cannot tell 然而 from 花儿, as both end in er2, so the caller grants the fold for
  // index 3 only.
  const bool mayMerge[] = {false, false, false, true};
  const auto origins = corvane::MandarinErhua::merge(marked, mayMerge);
  EXPECT_EQ(marked, (std::vector<Syllable>{{"ran", 2}, {"er", 2}, {"hua", 1, true}}));
  // Each remaining syllable reports its index before the merge; index 3 is gone because it was
  // folded into hua.
  EXPECT_EQ(origins, (std::vector<std::size_t>{0, 1, 2}));
}

// Words are given as begin and end indexes, the end exclusive, with one tag per word.
TEST(MandarinToneSandhiPOS, UsesWordsAndTags) {
  auto shiBuShi = syllables({{"shi", 4}, {"bu", 4}, {"shi", 4}});
  corvane::MandarinToneSandhiPOS::apply(shiBuShi, {{0, 3}}, {"v"});
  // Inside the single word 是不是, 不 keeps tone 4, although the plain rule would make it 2 before
  // shi4.
  EXPECT_EQ(tones(shiBuShi), (std::vector<int>{4, 4, 4}));

  auto numeral = syllables({{"yi", 1}, {"wan", 4}});
  corvane::MandarinToneSandhiPOS::apply(numeral, {{0, 1}, {1, 2}}, {"m", "n"});
  // The tag m marks 一 as a numeral, so it keeps tone 1 before wan4, where 一样 would change it to 2.
  EXPECT_EQ(tones(numeral), (std::vector<int>{1, 4}));

  auto seam = syllables({{"hen", 3}, {"hao", 3}});
  corvane::MandarinToneSandhiPOS::apply(seam, {{0, 1}, {1, 2}}, {"d", "a"});
  // Third-tone sandhi also works across the border between two words.
  EXPECT_EQ(tones(seam), (std::vector<int>{2, 3}));

  auto unchanged = syllables({{"ni", 3}, {"hao", 3}});
  // Without words and tags nothing changes, while the plain rules would turn the same pair into 2
  // 3.
  corvane::MandarinToneSandhiPOS::apply(unchanged, {}, {});
  EXPECT_EQ(tones(unchanged), (std::vector<int>{3, 3}));
}

}  // namespace
