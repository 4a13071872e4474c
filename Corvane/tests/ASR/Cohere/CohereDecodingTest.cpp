/*
 * Checks the steps around a decoder run as pure functions on small hand-made inputs, so no model
 * is loaded. Prompt ids open a decode, masks tell the decoder which encoder frames and cache
 * positions it may attend to, logits are copied out and adjusted against the ids so far, and the
 * chosen ids become text. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"
#include "Corvane/ASR/Cohere/CoherePipeline.hpp"
#include "platform/dsp/Float16.hpp"

namespace corvane {
namespace {

using platform::ml::MLMultiArrayDataType;
using Pipeline = CoherePipeline;

TEST(CohereAsrConfigTest, LanguagesAndPrompts) {
  namespace cfg = CohereAsrConfig;
  using CohereLanguage = CohereAsrConfig::Language;
  EXPECT_EQ(cfg::languageFromRawValue("en"), CohereLanguage::english);
  EXPECT_EQ(cfg::languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(cfg::languageFromRawValue("en-US"), std::nullopt);
  EXPECT_EQ(cfg::englishName(CohereLanguage::vietnamese), "Vietnamese");
  EXPECT_EQ(cfg::allLanguages.size(), 14u);
  // The two prompts differ only at indexes 4 and 5, where the language's id stands twice: 62 for
  // English, 110 for Korean.
  EXPECT_EQ(cfg::promptSequence(CohereLanguage::english), (std::array<int, 10>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
  EXPECT_EQ(cfg::promptSequence(CohereLanguage::korean),
            (std::array<int, 10>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
  for (CohereLanguage language : cfg::allLanguages)
    EXPECT_EQ(cfg::languageFromRawValue(cfg::rawValue(language)), language);
}

TEST(CohereDecodingTest, ScoreProcessing) {
  // A penalty must make a seen id less likely whatever its sign, so 4 / 2 = 2 but -4 * 2 = -8. Id
  // 0 occurs twice in the history yet is penalised once (a second pass would give 1), and id 99
  // lies past the nine scores and is ignored.
  std::vector<float> scores{4, -4, 1, 1, 1, 1, 1, 1, 1};
  const std::vector<int> history{0, 1, 0, 99};
  Pipeline::applyRepetitionPenalty(scores, history, 2.0f);
  EXPECT_EQ(scores[0], 2.0f);
  EXPECT_EQ(scores[1], -8.0f);
  EXPECT_EQ(scores[2], 1.0f);

  std::vector<float> untouched{3, 2, 1};
  Pipeline::applyRepetitionPenalty(untouched, std::vector<int>{0, 1}, 1.0f);
  Pipeline::applyNoRepeatNgram(untouched, std::vector<int>{0, 1}, 0);
  EXPECT_EQ(untouched, (std::vector<float>{3, 2, 1}));

  std::vector<float> unigram(10, 0.0f);
  Pipeline::applyNoRepeatNgram(unigram, std::vector<int>{3, 5}, 1);
  EXPECT_EQ(unigram[3], -1e9f);
  EXPECT_EQ(unigram[5], -1e9f);
  EXPECT_EQ(unigram[4], 0.0f);

  std::vector<float> trigram(10, 0.0f);
  // The last two ids, 5 and 6, already occurred at the start followed by 7, so 7 would complete a
  // repeated trigram and is banned.
  Pipeline::applyNoRepeatNgram(trigram, std::vector<int>{5, 6, 7, 5, 6}, 3);
  EXPECT_EQ(trigram[7], -1e9f);
  for (int id : {5, 6, 0}) EXPECT_EQ(trigram[static_cast<std::size_t>(id)], 0.0f);
}

TEST(CohereDecodingTest, TextFromPiecesAndBytes) {
  const CohereVocabulary vocabulary{{3, "<|endoftext|>"}, {4, "▁never"},  {10, "▁Hello"}, {11, "▁world"},
                                    {12, "<0xE2>"},       {13, "<0x82>"}, {14, "<0xAC>"}, {15, "<0xFF>"},
                                    {16, "<0xZZ>"},       {17, ""},       {18, "<|en|>"}, {19, "▁costs"}};
  EXPECT_EQ(Pipeline::convertTokensToText(std::vector<int>{10, 11}, vocabulary), "Hello world");
  // Id 4 is dropped although its piece looks like a plain word, 18 for its <|...|> form, and 99
  // because the vocabulary lacks it. The bytes E2 82 AC have to be gathered before UTF-8 decoding,
  // since none of them is a character alone.
  EXPECT_EQ(Pipeline::convertTokensToText(std::vector<int>{4, 18, 10, 17, 99, 19, 12, 13, 14}, vocabulary),
            "Hello costs€");
  EXPECT_EQ(Pipeline::convertTokensToText(std::vector<int>{15}, vocabulary), "\xEF\xBF\xBD");
  EXPECT_EQ(Pipeline::convertTokensToText(std::vector<int>{10, 16}, vocabulary), "Hello<0xZZ>");
  EXPECT_EQ(Pipeline::convertTokensToText(std::vector<int>{}, vocabulary), "");
  EXPECT_EQ(Pipeline::parseByteFallback("<0x0a>"), uint8_t{10});
  EXPECT_EQ(Pipeline::parseByteFallback("<0x0a"), std::nullopt);
}

TEST(CohereDecodingTest, MasksAndValidFrames) {
  EXPECT_EQ(Pipeline::encoderValidFrames(1, 438), 1);
  EXPECT_EQ(Pipeline::encoderValidFrames(3500, 438), 438);
  // 1000 * 438 / 3500 is 125.14, and rounding up keeps the partly filled last frame.
  EXPECT_EQ(Pipeline::encoderValidFrames(1000, 438), 126);  // ⌈125.14⌉
  EXPECT_EQ(Pipeline::encoderValidFrames(3500, 400), 400);

  const auto cross = Pipeline::buildCrossAttentionMask(6, 4, MLMultiArrayDataType::float32);
  EXPECT_EQ(cross->shape(), (std::vector<int64_t>{1, 1, 1, 6}));
  for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(cross->value(i), i < 4 ? 0.0 : -10000.0);
  EXPECT_EQ(Pipeline::buildCrossAttentionMask(6, 9, MLMultiArrayDataType::float32)->value(5), 0.0);

  // Step 3 opens positions 0 to 3, the current one included; the fixed form still spans all 108
  // positions.
  const auto half = Pipeline::buildSelfAttentionMask(3, true, MLMultiArrayDataType::float16);
  ASSERT_EQ(half->shape(), (std::vector<int64_t>{1, 1, 1, 108}));
  EXPECT_EQ(half->value(3), 0.0);
  EXPECT_EQ(half->value(4), -10000.0);
  EXPECT_EQ(half->value(107), -10000.0);
  EXPECT_EQ(Pipeline::buildSelfAttentionMask(107, true, MLMultiArrayDataType::float16)->value(107), 0.0);
  const auto dynamic = Pipeline::buildSelfAttentionMask(5, false, MLMultiArrayDataType::float16);
  EXPECT_EQ(dynamic->shape(), (std::vector<int64_t>{1, 1, 1, 6}));
  EXPECT_EQ(dynamic->value(5), 0.0);

  platform::ml::MLMultiArray logits({1, 1, 3}, MLMultiArrayDataType::float16);
  logits.setValue(0, 0.5);
  logits.setValue(2, -2.0);
  EXPECT_EQ(Pipeline::copyLogitsFloat32(logits), (std::vector<float>{0.5f, 0.0f, -2.0f}));
}

}  // namespace
}  // namespace corvane
