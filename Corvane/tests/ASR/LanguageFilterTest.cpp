/*
 * These tests pin down how token choices are held to the script of a language. Language codes are
 * looked up first, then single texts are matched against a script. After that, top-K candidate
 * lists are searched for a replacement token with a softmax probability. The last two tests pass a
 * label and score by reference and check whether the filter rewrites both or leaves both alone.
 */
#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/TokenLanguageFilter.hpp"

using namespace corvane;

TEST(LanguageTest, RawValuesAndScripts) {
  EXPECT_EQ(languageFromRawValue("fr"), Language::french);
  // The lookup is exact: upper case and three-letter codes give an empty optional, not a near
  // match.
  EXPECT_FALSE(languageFromRawValue("FR").has_value());
  EXPECT_FALSE(languageFromRawValue("fra").has_value());
  EXPECT_EQ(script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(script(Language::greek), Script::greek);
  EXPECT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(rawValue(allLanguages().back()), "el");
}

// A text matches when nothing in it falls outside the script, so digits, punctuation and the empty
// text fit, while one Latin x spoils a Greek text. Control characters are refused even for Latin.
TEST(TokenLanguageFilterTest, ScriptMatching) {
  struct Case {
    const char* text;
    Script script;
    bool matches;
  };
  const Case cases[] = {
      {"", Script::cyrillic, true},     {"the", Script::latin, true},
      {"the", Script::cyrillic, false}, {"\u043f\u0440\u0438", Script::cyrillic, true},
      {"12,!", Script::greek, true},    {"\u03b1\u03b2", Script::greek, true},
      {"\u0250", Script::latin, false}, {"e\u0301", Script::latin, true},
      {"\u1e00", Script::latin, true},  {"\u0370x", Script::greek, false},
      {"\x01", Script::latin, false},   {"\u0085", Script::latin, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenLanguageFilter::matches(c.text, c.script), c.matches) << c.text;
}

TEST(TokenLanguageFilterTest, FilterTopKPicksBestInScriptAndRenormalises) {
  AsrVocabulary vocabulary{
      {5, "\u2581the"}, {9, "\u2581\u044d\u0442\u043e"}, {11, "\u2581\u0434\u0430"}, {12, "\u2581"}};
  // Equal logits: the earlier listed candidate wins.
  auto tie = TokenLanguageFilter::filterTopK(std::vector<int>{5, 9, 11}, std::vector<float>{2, 1, 1}, vocabulary,
                                             Script::cyrillic);
  // Token 5 has the highest logit, 2, but is Latin, so the choice is between 9 and 11 at 1 each.
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->tokenId, 9);
  // 3 ids and 2 logits: only the first two positions count.
  auto shortLogits = TokenLanguageFilter::filterTopK(std::vector<int>{5, 9, 11}, std::vector<float>{0, 0}, vocabulary,
                                                     Script::cyrillic);
  ASSERT_TRUE(shortLogits);
  EXPECT_EQ(shortLogits->tokenId, 9);
  // The Latin token is passed over as a candidate yet still counts in the softmax: 1 / (1 + 1) =
  // 0.5, where the Cyrillic token alone would give 1.
  EXPECT_FLOAT_EQ(shortLogits->probability, 0.5f);
  // A bare word mark has empty text and is always a candidate.
  auto mark =
      TokenLanguageFilter::filterTopK(std::vector<int>{5, 12}, std::vector<float>{3, 1}, vocabulary, Script::greek);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->tokenId, 12);
  EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{5}, std::vector<float>{1}, vocabulary, Script::greek));
  EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{}, std::vector<float>{}, vocabulary, Script::latin));
}

TEST(TokenLanguageFilterTest, LabelReplacement) {
  AsrVocabulary vocabulary{{5, "\u2581the"}, {9, "\u2581\u044d\u0442\u043e"}, {8192, "<blank>"}};
  int label = 5;
  float score = 0.9f;
  TokenLanguageFilter::tokenLanguageFilter(label, score, std::vector<int>{5, 9}, std::vector<float>{2.0f, 2.0f},
                                           Language::russian, &vocabulary, 8192);
  EXPECT_EQ(label, 9);
  // The score is replaced along with the label, so the old 0.9 gives way to the softmax share of
  // token 9.
  EXPECT_FLOAT_EQ(score, 0.5f);

  // No language, the blank, or an in-script label: nothing changes.
  label = 5;
  score = 0.9f;
  TokenLanguageFilter::tokenLanguageFilter(label, score, std::vector<int>{5, 9}, std::vector<float>{2, 2}, std::nullopt,
                                           &vocabulary, 8192);
  TokenLanguageFilter::tokenLanguageFilter(label, score, std::vector<int>{5, 9}, std::vector<float>{2, 2},
                                           Language::english, &vocabulary, 8192);
  EXPECT_EQ(label, 5);
  // No in-script candidate: the out-of-script token stays.
  TokenLanguageFilter::tokenLanguageFilter(label, score, std::vector<int>{5}, std::vector<float>{2}, Language::russian,
                                           &vocabulary, 8192);
  EXPECT_EQ(label, 5);
  // The score has not been reset since 0.9 was assigned, so this shows that none of the three
  // calls wrote it.
  EXPECT_FLOAT_EQ(score, 0.9f);
}

TEST(TokenLanguageFilterTest, EnglishBlocklistForFrench) {
  const int blocked = 506;
  const int otherBlocked = 1502;
  AsrVocabulary vocabulary{
      {blocked, "\u2581the"}, {otherBlocked, "\u2581and"}, {40, "\u2581le"}, {41, "\u2581\u0434\u0430"}};
  int label = blocked;
  float score = 0.8f;
  // Renormalised over all logits, including the extra third one.
  TokenLanguageFilter::applyEnglishBlocklist(label, score, std::vector<int>{blocked, 40},
                                             std::vector<float>{1.0f, 1.0f, 1.0f}, vocabulary, 8192);
  EXPECT_EQ(label, 40);
  // The third logit has no id and cannot be picked, but it enlarges the sum: 1 / (1 + 1 + 1).
  EXPECT_NEAR(score, 1.0f / 3.0f, 1e-6);

  label = blocked;
  score = 0.8f;
  TokenLanguageFilter::applyEnglishBlocklist(label, score, std::vector<int>{otherBlocked, 8192, 777, 41},
                                             std::vector<float>{5, 4, 3, 2}, vocabulary, 8192);
  // None of the four candidates may step in: another blocked word, the blank id 8192, an id the
  // vocabulary lacks, and a Cyrillic piece. Label and score then stay as they were.
  EXPECT_EQ(label, blocked);
  EXPECT_FLOAT_EQ(score, 0.8f);
}
