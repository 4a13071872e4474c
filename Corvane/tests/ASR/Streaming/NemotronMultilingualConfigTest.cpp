// The multilingual variant's configuration, tokenizer, text tidying and switches.
#include <gtest/gtest.h>

#include <fstream>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// Writes JSON texts to files and reads them back through the real loaders. Configurations and
// tokenizers share one counter, so each file in a test has its own name.
class MultilingualConfigTest : public ::testing::Test {
 protected:
  NemotronMultilingualStreamingConfig read(const std::string& json) {
    const auto path = dir / ("metadata" + std::to_string(files++) + ".json");
    std::ofstream(path) << json;
    return NemotronMultilingualStreamingConfig::fromMetadata(path);
  }

  // The tag ids are passed apart from the vocabulary, so a test can mark an id as a tag though the
  // file has no piece for it.
  NemotronMultilingualTokenizer tokenizer(const std::string& json, std::set<int64_t> tags) {
    const auto path = dir / ("tokenizer" + std::to_string(files++) + ".json");
    std::ofstream(path) << json;
    return NemotronMultilingualTokenizer(path, std::move(tags));
  }

  vesk::testing::TempDir dir;
  int files = 0;
};

}  // namespace

TEST_F(MultilingualConfigTest, MissingKeysFollowTheChunkAndWrongKindsTakeDefaults) {
  const NemotronMultilingualStreamingConfig defaults;
  EXPECT_EQ(read("{}"), defaults);
  EXPECT_EQ(defaults.chunkSamples(), 17920);

  // Unlike a fixed default, the missing values are worked out from the chunk: 56 frames of 10 ms
  // are 560 ms, and 56 + 9 carried frames make a total of 65.
  const auto small = read(R"({"chunk_mel_frames": 56})");
  EXPECT_EQ(small.chunkMs, 560);
  EXPECT_EQ(small.totalMelFrames, 65);
  EXPECT_EQ(small.chunkSamples(), 8960);
  // The encoder input holds the carried frames and the chunk, whatever the cache is.
  EXPECT_EQ(read(R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})").totalMelFrames, 60);

  // Without a blank_idx the blank is the id just past the vocabulary, so 4000 pieces give 4000. An
  // explicit value wins.
  EXPECT_EQ(read(R"({"vocab_size": 4000})").blankIdx, 4000);
  EXPECT_EQ(read(R"({"vocab_size": 4000, "blank_idx": 3999})").blankIdx, 3999);
  // One wrong element spoils a whole dictionary or shape, which then takes its default. In the tag
  // list 7.0 is integral and counts as 7, and the repeated 5 collapses in the set.
  const auto wrongKinds = read(R"({"sample_rate": "8000", "prompt_dictionary": {"en": "1"}, "mel_features": 80.5,
                                   "lang_tag_token_ids": [5, 5, 7.0], "cache_time_shape": [1, "x"]})");
  EXPECT_EQ(wrongKinds.sampleRate, 16000);
  EXPECT_EQ(wrongKinds.promptDictionary, (std::map<std::string, int64_t>{{"auto", 101}}));
  EXPECT_EQ(wrongKinds.melFeatures, 128);
  EXPECT_EQ(wrongKinds.langTagTokenIds, (std::set<int64_t>{5, 7}));
  EXPECT_EQ(wrongKinds.cacheTimeShape, defaults.cacheTimeShape);

  try {
    read("[1, 2]");
    FAIL() << "an array is no metadata";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Invalid multilingual metadata.json format");
  }
  EXPECT_ANY_THROW(read("{not json"));
}

TEST_F(MultilingualConfigTest, ValidateRefusesIdsBeyond32BitsAndGeometriesThatCannotRun) {
  EXPECT_NO_THROW(NemotronMultilingualStreamingConfig{}.validate());
  // The ids must fit a signed 32-bit integer: 4294967296 is 2^32, -2147483649 is one below the
  // minimum and 3000000000 lies above the maximum 2147483647. Reading keeps them in 64 bits, so
  // that validate() can still see the excess.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"blank_idx": 4294967296})", "blankIdx"},
      {R"({"default_prompt_id": -2147483649})", "defaultPromptId"},
      {R"({"prompt_dictionary": {"de": 3000000000}})", "promptDictionary"},
      {R"({"chunk_mel_frames": 0})", "chunkMelFrames"},
      {R"({"pre_encode_cache": 200, "total_mel_frames": 121})", "preEncodeCache"},
      {R"({"cache_channel_shape": [1, 0, 4]})", "cacheChannelShape"},
  };
  for (const auto& [json, field] : cases) {
    try {
      read(json).validate();
      // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would leave the
      // test.
      ADD_FAILURE() << json;
    } catch (const ASRError& error) {
      EXPECT_NE(error.message().find(field), std::string::npos) << error.message();
    }
  }
}

TEST_F(MultilingualConfigTest, PromptIdsResolveThroughNormalisedCodes) {
  NemotronMultilingualStreamingConfig config;
  config.defaultPromptId = 9;
  config.promptDictionary = {{"en", 1}, {"en-US", 2}, {"zh-HANT", 3}};
  // Case and the choice of "_" or "-" do not matter, so "en_us" finds "en-US". A region without an
  // entry falls back to its language: "EN-gb" gives 1, the id of "en". Unknown, empty and absent
  // codes take the default id, 9.
  const std::vector<std::pair<std::optional<std::string>, int64_t>> cases{
      {"en_us", 2}, {"en-us", 2}, {"EN", 1}, {"EN-gb", 1}, {"zh_hant", 3}, {"de", 9}, {"", 9}, {std::nullopt, 9},
  };
  for (const auto& [code, id] : cases) EXPECT_EQ(config.promptId(code), id) << code.value_or("(none)");
  EXPECT_EQ(NemotronMultilingualStreamingConfig{}.promptId("AUTO"), 101);
}

TEST_F(MultilingualConfigTest, TokenizerKeepsTagsOutOfTextAndReportsTheFirstLanguage) {
  const auto vocabulary =
      tokenizer(R"({"1": "<de>", "2": "<fr>", "3": "\u2581Guten", "4": "\u2581Tag", "5": "es", "6": "<>",
                    "7": "\u2581", "8": "a", "9": "a\u2581\u2581\u2581b"})",
                {1, 2, 5, 6, 40});
  // The first tag with a piece sets the language, even when later tags differ: {2, 1} gives "fr".
  // Brackets are stripped if present, so "es" stays as it is and "<>" gives an empty name, which
  // is not the same as no language. Ids without a piece are skipped. Word markers become spaces,
  // runs of them shrink to one and the ends are trimmed, so piece 9 reads "a b".
  const std::vector<std::tuple<std::vector<int64_t>, std::string, std::optional<std::string>>> cases{
      {{1, 3, 4}, "Guten Tag", "de"},
      {{3, 4}, "Guten Tag", std::nullopt},
      {{2, 1}, "", "fr"},
      {{5}, "", "es"},
      {{6}, "", ""},
      {{40, 2}, "", "fr"},  // a tag without a piece names nothing
      {{}, "", std::nullopt},
      {{77, 78}, "", std::nullopt},
      {{7, 7, 8}, "a", std::nullopt},
      {{9}, "a b", std::nullopt},
  };
  for (const auto& [ids, text, language] : cases) {
    EXPECT_EQ(vocabulary.decode(ids), (NemotronMultilingualDecoded{text, language})) << ids.size();
  }
  EXPECT_EQ(vocabulary.rawToken(1), "<de>");
  EXPECT_EQ(vocabulary.rawToken(99), std::nullopt);
  // The lookup from language to tag id is exact, in contrast to the prompt ids: neither case nor a
  // region suffix is normalised.
  EXPECT_EQ(vocabulary.langTagTokenId("fr"), 2);
  EXPECT_EQ(vocabulary.langTagTokenId("FR"), std::nullopt);
  EXPECT_EQ(vocabulary.langTagTokenId("de-DE"), std::nullopt);

  // A single piece keeps a tag's brackets but loses its word marker. A piece that is nothing but
  // the marker, like an id without a piece, gives no value.
  EXPECT_EQ(Manager::tokenizerPiece(1, vocabulary), "<de>");
  EXPECT_EQ(Manager::tokenizerPiece(3, vocabulary), "Guten");
  EXPECT_EQ(Manager::tokenizerPiece(7, vocabulary), std::nullopt);
  EXPECT_EQ(Manager::tokenizerPiece(40, vocabulary), std::nullopt);
}

TEST(MultilingualFinishText, TidyingCapitalisesAndEndsSentencesOnce) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases{
      {"hello world", std::nullopt, "Hello world."},
      {"  hello world!\n", std::nullopt, "Hello world!"},
      {"wait\u2026", std::nullopt, "Wait\u2026"},
      {"so...", std::nullopt, "So..."},
      {"\u4f60\u597d", "zh", "\u4f60\u597d\u3002"},
      {"\u4f60\u597d", "zh-Hans", "\u4f60\u597d\u3002"},
      {"\u4f60\u597d", "ja", "\u4f60\u597d\u3002"},
      {"\u4f60\u597d", "Zh", "\u4f60\u597d."},
      {"\u4f60\u597d", std::nullopt, "\u4f60\u597d."},
      {"he said \"hi\"", std::nullopt, "He said \"hi\"."},
      {"he said \"hi.\"", std::nullopt, "He said \"hi.\""},
      {"\u00dfo", std::nullopt, "SSo."},
      {"   ", std::nullopt, "   "},
      {"", std::nullopt, ""},
  };
  for (const auto& [text, language, tidied] : cases) {
    EXPECT_EQ(Manager::tidyTerminalPunctuation(text, language), tidied) << text;
  }
}

TEST(MultilingualSwitches, QuietChunkSettingsParseStrictly) {
  // The whole text must be a number strictly between 0 and 1; anything else gives 0. Even a
  // leading space is refused.
  const std::vector<std::pair<const char*, float>> thresholds{
      {"0.01", 0.01f}, {"0", 0}, {"1", 0}, {"1.5", 0}, {"-0.2", 0}, {"abc", 0}, {" 0.01", 0}, {"nan", 0}, {nullptr, 0}};
  for (const auto& [value, threshold] : thresholds) {
    EXPECT_EQ(Manager::parseVadRmsThreshold(value), threshold) << (value ? value : "(unset)");
  }
  // The count must be a whole number of at least 1, else it is 2. A plus sign is accepted, but
  // trailing characters and a value too big for the integer type are not.
  const std::vector<std::pair<const char*, int64_t>> hangovers{
      {"0", 2},    {"-3", 2}, {"x", 2}, {"", 2}, {"1", 1}, {"+3", 3}, {"4x", 2}, {"99999999999999999999", 2},
      {nullptr, 2}};
  for (const auto& [value, chunks] : hangovers) {
    EXPECT_EQ(Manager::parseVadHangoverChunks(value), chunks) << (value ? value : "(unset)");
  }
}
