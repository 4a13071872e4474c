#include "Corvane/ASR/Canary/CanaryKeywordBooster.hpp"
#include "Corvane/tests/Vocabulary/RescorerTestSupport.hpp"
#include "Corvane/tests/Vocabulary/VocabularyTestSupport.hpp"

using namespace corvane;
using corvane::testing::characterBlank;
using corvane::testing::VocabularyTest;

namespace {

class BoosterTest : public VocabularyTest {
 protected:
  void SetUp() override {
    VocabularyTest::SetUp();
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    models = standin::loadCtcStandIn(folder);
    tokenizer = CtcTokenizer::load(folder);
  }
  CanaryKeywordBooster booster(bool insertOnMiss = false) const {
    return {CtcKeywordSpotter(models, characterBlank), tokenizer, -2.0f, 0.5f, 0.97f, insertOnMiss, -1.0f};
  }
  // Terms without token ids: the booster spells them with the tokenizer.
  static CustomVocabularyContext terms(std::vector<std::string> texts) {
    CustomVocabularyContext vocabulary;
    for (auto& text : texts) vocabulary.terms.emplace_back(std::move(text));
    return vocabulary;
  }
  // 3 s of audio in which the given words are heard from the given frames on.
  static std::vector<float> audio(const std::vector<std::pair<int, std::string>>& spoken) {
    std::vector<float> samples(48000, 0.0f);
    for (const auto& [frame, text] : spoken) standin::writeCtcTokens(samples, frame, standin::characterIds(text));
    return samples;
  }
  CtcModels models;
  std::shared_ptr<const CtcTokenizer> tokenizer;
};

}  // namespace

TEST_F(BoosterTest, ReplacesTheMostSimilarWordsByADetectedTerm) {
  const auto result = booster().boost("we  use corvain now", audio({{10, "corvane"}}), terms({"Corvane", "Zorbanet"}));
  EXPECT_EQ(result.text, "we use Corvane now");
  EXPECT_EQ(result.detected, (std::vector<std::string>{"Corvane"}));
  EXPECT_EQ(result.applied, (std::vector<std::string>{"Corvane"}));
  // Without a detection the transcript comes back byte for byte.
  EXPECT_EQ(booster().boost("we  use corvain now ", audio({}), terms({"Corvane"})).text, "we  use corvain now ");
}

TEST_F(BoosterTest, PresentTermsAndNearMatchesStay) {
  // Already in the text (as a plain substring): detected, not applied, text rebuilt from words.
  auto result = booster().boost(" the corvanes  here", audio({{10, "corvane"}}), terms({"Corvane"}));
  EXPECT_EQ(result.text, "the corvanes here");
  EXPECT_TRUE(result.applied.empty());
  // "cor-vane" is the term once punctuation goes (similarity 1, at or above 0.97): it is
  // not replaced, and with insertion on the term goes where it was heard (0.8 s of 3 s).
  result = booster().boost("we use cor-vane now", audio({{10, "corvane"}}), terms({"Corvane"}));
  EXPECT_EQ(result.text, "we use cor-vane now");
  EXPECT_TRUE(result.applied.empty());
  result = booster(true).boost("we use cor-vane now", audio({{10, "corvane"}}), terms({"Corvane"}));
  EXPECT_EQ(result.text, "we Corvane use cor-vane now");
}

TEST_F(BoosterTest, MissedTermsAreInsertedAtTheirTime) {
  // Nothing resembles "zorbanet": inserted at 1.04 s of 3 s, after the first of three words.
  auto result = booster(true).boost("alpha beta gamma", audio({{13, "zorbanet"}}), terms({"Zorbanet"}));
  EXPECT_EQ(result.text, "alpha Zorbanet beta gamma");
  EXPECT_EQ(result.applied, (std::vector<std::string>{"Zorbanet"}));
  result = booster(true).boost("alpha beta", audio({{0, "zorbanet"}}), terms({"Zorbanet"}));
  EXPECT_EQ(result.text, "Zorbanet alpha beta");
  result = booster(true).boost("", audio({{0, "zorbanet"}}), terms({"Zorbanet"}));
  EXPECT_EQ(result.text, "");
  EXPECT_TRUE(result.applied.empty());
  EXPECT_EQ(booster(false).boost("alpha beta", audio({{0, "zorbanet"}}), terms({"Zorbanet"})).text, "alpha beta");
}

TEST_F(BoosterTest, LongerTermsFirstAndDetectedSorted) {
  const auto result = booster().boost("new yorc and corvain", audio({{2, "new york"}, {20, "corvane"}}),
                                      terms({"Corvane", "New York"}));
  EXPECT_EQ(result.detected, (std::vector<std::string>{"Corvane", "New York"}));
  EXPECT_EQ(result.applied, (std::vector<std::string>{"New York", "Corvane"}));
  EXPECT_EQ(result.text, "New York and Corvane");
}

TEST_F(BoosterTest, LoadsTheModelsAndTokenizerFromTheCache) {
  vesk::testing::LocalHub hub;
  serveCtcStandIns(hub);
  const CanaryKeywordBooster loaded = CanaryKeywordBooster::load(-2.0f, 0.5f, false, -1.0f);
  EXPECT_EQ(loaded.boost("we use corvain", audio({{10, "corvane"}}), terms({"Corvane"})).text, "we use Corvane");
}
