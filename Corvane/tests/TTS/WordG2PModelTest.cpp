/*
 * Checks how single words become phonemes, by an encoder and decoder model pair and by a lexicon
 * read from JSON. The model takes no path: it loads its vocabulary and then its models from a
 * folder below the home directory on first use, so each test writes that folder before calling
 * phonemize. The lexicon cache is given its directory and the set of tokens it may keep. Both
 * parts are tested for what they accept, what they ignore and which error a bad file raises.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/Shared/TTSError.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

using corvane::G2PModel;
using corvane::G2PModelError;
using Tokens = std::vector<std::string>;

class WordG2PModelTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // Has to match the place where the model looks by itself; the expected error text further down
  // contains this path.
  std::filesystem::path kokoroFolder() const { return dir.path() / ".cache" / "corvane" / "Models" / "kokoro"; }
};

TEST_F(WordG2PModelTest, PhonemizesAWordThroughBothModels) {
  corvane::standin::writeEnglishG2P(kokoroFolder());
  G2PModel model;
  // Letters map to their phonemes; the capital and the digit are unknown and dropped.
  EXPECT_EQ(model.phonemize("cat"), (Tokens{"/c/", "/a/", "/t/"}));
  // Both "C" and "9" are missing from the vocabulary of 26 lowercase letters, so only "a" and "t"
  // are left to decode.
  EXPECT_EQ(model.phonemize("Cat9"), (Tokens{"/a/", "/t/"}));
  // No phonemes means an empty optional, not an empty list, so callers must test the result before
  // using it.
  EXPECT_EQ(model.phonemize(""), std::nullopt);  // [bos, eos] decodes straight to eos
  EXPECT_TRUE(log.contains("Loaded G2P vocab (26 graphemes, 26 phonemes)"));
  EXPECT_TRUE(log.contains("Loaded G2P CoreML models"));
  // Decoding stops after 64 ids when no end comes sooner.
  EXPECT_EQ(model.phonemize(std::string(70, 'b'))->size(), 64u);
}

TEST_F(WordG2PModelTest, AMissingModelIsAnErrorWhateverTheEnvironmentSays) {
  // The error must be the same with CI set to "true" and with the null entry, so a missing file is
  // not excused in either case.
  for (const char* ci : {"true", static_cast<const char*>(nullptr)}) {
    vesk::testing::ScopedEnv env("CI", ci);
    G2PModel model;
    try {
      model.phonemize("cat");
      FAIL() << "no error";
    } catch (const G2PModelError& error) {
      // Nothing has been written yet, so the models are missing too; the vocabulary is reported
      // because it is loaded first.
      EXPECT_EQ(error.kind(), G2PModelError::Kind::vocabLoadFailed);
      const std::string path = (kokoroFolder() / "g2p_vocab.json").string();
      EXPECT_EQ(std::string(error.what()), "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + path);
    }
  }
  std::filesystem::create_directories(kokoroFolder());
  // This vocabulary is small but valid, even with no phonemes and no special ids. Loading gets
  // past it and fails at the encoder, the next file needed.
  std::ofstream(kokoroFolder() / "g2p_vocab.json") << R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {}})";
  G2PModel model;
  try {
    model.ensureModelsAvailable();
    FAIL() << "no error";
  } catch (const G2PModelError& error) {
    EXPECT_EQ(error.kind(), G2PModelError::Kind::modelLoadFailed);
    EXPECT_NE(std::string(error.what()).find("G2PEncoder.mlmodelc not found at "), std::string::npos);
  }
}

TEST_F(WordG2PModelTest, ReadsTheVocabularyStrictlyWhereItMatters) {
  corvane::standin::writeEnglishG2P(kokoroFolder());
  // The flag says whether the vocabulary loads. In the valid one "cab" becomes the ids 6 and 7, as
  // "b" is unknown, and these read back as "k" and "æ". The others fail on an id given as text, a
  // top level that is no object, and a missing phoneme table.
  const std::vector<std::pair<std::string, bool>> vocabularies = {
      // Keys of two characters and non-numeric ids are ignored; the special ids move.
      {R"({"grapheme_to_id": {"ab": 4, "c": 6, "a": 7}, "id_to_phoneme": {"x": "?", "6": "k", "7": "æ"},
          "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3, "other": true})",
       true},
      {R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})", false},
      {R"([1, 2])", false},
      {R"({"grapheme_to_id": {}})", false},
  };
  for (const auto& [json, valid] : vocabularies) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // model reads it.
    std::ofstream(kokoroFolder() / "g2p_vocab.json") << json;
    G2PModel model;
    if (valid) {
      EXPECT_EQ(model.phonemize("cab"), (Tokens{"k", "æ"}));
    } else {
      EXPECT_THROW(model.phonemize("a"), G2PModelError) << json;
    }
  }
  std::ofstream(kokoroFolder() / "g2p_vocab.json") << "{not json";
  G2PModel model;
  // Text that is not JSON raises the parser's own exception, not a G2PModelError, so a caller has
  // to handle both.
  EXPECT_THROW(model.phonemize("a"), nlohmann::json::parse_error);
}

TEST_F(WordG2PModelTest, ADecoderWithoutLogitsFailsTheLoadNamingTheTensor) {
  corvane::standin::writeEnglishG2P(kokoroFolder());
  using vesk::testing::TensorType;
  // The inputs carry the names the decoder is fed with; only the output is called "scores" instead
  // of "logits". That way the check of the outputs is the one that fails.
  vesk::testing::OnnxGraph wrongDecoder;
  wrongDecoder.input("decoder_input_ids", TensorType::Int32, {1, "L"})
      .input("encoder_hidden_states", TensorType::Float, {1, "n"})
      .input("position_ids", TensorType::Int32, {1, "L"})
      .input("causal_mask", TensorType::Float, {1, "L", "L"})
      .output("scores", TensorType::Int32, {1, "L"});
  wrongDecoder.node("Identity", {"decoder_input_ids"}, {"scores"});
  std::filesystem::remove_all(kokoroFolder() / "G2PDecoder.mlmodelc");
  vesk::testing::writeCompiledModel(kokoroFolder() / "G2PDecoder.mlmodelc", wrongDecoder);
  G2PModel model;
  try {
    model.phonemize("cat");
    FAIL() << "a decoder without logits must be refused at load";
  } catch (const corvane::DownloadError& error) {
    EXPECT_STREQ(error.what(),
                 "The model G2PDecoder.mlmodelc does not fit what this build feeds it and reads from it: it has no "
                 "output \"logits\" (Float32 [1, L, vocabulary]) (each model's tensors: docs/model-bundles.md).");
  }
}

class LexiconAssetCacheTest : public corvane::testing::TemporaryHomeTest {
 protected:
  void writeLexicon(const std::string& json) { std::ofstream(dir.path() / "us_lexicon_cache.json") << json; }
  // Turns the outcome into a string: the error's message, or "(loaded)" on success. An exception
  // of another type passes through and fails the test.
  std::string loadError(corvane::LexiconAssetCache& cache, const std::unordered_set<std::string>& allowed) {
    try {
      cache.ensureLoaded(dir.path(), allowed);
    } catch (const corvane::TTSError& error) {
      EXPECT_EQ(error.kind(), corvane::TTSError::Kind::processingFailed);
      return error.message();
    }
    return "(loaded)";
  }
};

TEST_F(LexiconAssetCacheTest, LoadsOnceAndFiltersToTheAllowedTokens) {
  corvane::LexiconAssetCache cache;
  // The same cache object loads successfully below, so a failed attempt is not remembered.
  EXPECT_EQ(loadError(cache, {"a"}), "Missing lexicon cache (expected us_lexicon_cache.json)");
  writeLexicon(R"({"lower": {"cat": ["k", "æ", "t"], "qi": ["q"]}, "caseSensitive": {}, "extra": 1})");
  EXPECT_EQ(loadError(cache, {"k", "æ"}), "(loaded)");
  EXPECT_TRUE(log.contains("Loaded lexicon cache: 2 entries"));
  const auto lexicons = cache.lexicons();
  // "t" is not in the allowed set and is removed from the word's tokens, which leaves "k" and "æ".
  EXPECT_EQ(lexicons.word.at("cat"), (Tokens{"k", "æ"}));
  EXPECT_TRUE(lexicons.word.at("qi").empty());  // the word stays, with no token

  // Loaded stays loaded, also with an empty case-sensitive table and the file gone.
  std::filesystem::remove(dir.path() / "us_lexicon_cache.json");
  // The allowed set is now {"t"}, yet the entry stays as first filtered. Once loaded, a cache
  // ignores later sets, so another token set needs another cache.
  EXPECT_EQ(loadError(cache, {"t"}), "(loaded)");
  EXPECT_EQ(cache.lexicons().word.at("cat"), (Tokens{"k", "æ"}));
}

TEST_F(LexiconAssetCacheTest, RefusesALexiconOfAnotherPhonemeSetOrShape) {
  corvane::LexiconAssetCache cache;
  writeLexicon(R"({"lower": {"cat": ["k", "æ", "t"]}, "caseSensitive": {"NASA": ["n"]}})");
  EXPECT_EQ(loadError(cache, {"x", "y"}), "us_lexicon_cache.json had no entries within the allowed token set");
  // The allowed "e" does occur, but only in the case-sensitive table. An empty lowercase table is
  // enough for a refusal.
  writeLexicon(R"({"lower": {}, "caseSensitive": {"A": ["e"]}})");
  EXPECT_EQ(loadError(cache, {"e"}), "us_lexicon_cache.json had no entries within the allowed token set");
  EXPECT_FALSE(cache.isLoaded());

  // The case-sensitive table may be empty but not absent.
  writeLexicon(R"({"lower": {"cat": ["k"]}})");
  const std::string missingMember = loadError(cache, {"k"});
  EXPECT_EQ(missingMember.rfind("Failed to load lexicon cache: ", 0), 0u) << missingMember;
  EXPECT_NE(missingMember.find("caseSensitive"), std::string::npos);
  writeLexicon(R"({"lower": {"cat": "k"}, "caseSensitive": {}})");
  EXPECT_EQ(loadError(cache, {"k"}).rfind("Failed to load lexicon cache: ", 0), 0u);
  EXPECT_FALSE(cache.isLoaded());
  // The failed loads must not leave entries behind, although some of the files held a readable
  // "cat".
  EXPECT_TRUE(cache.lexicons().word.empty());
}

}  // namespace
