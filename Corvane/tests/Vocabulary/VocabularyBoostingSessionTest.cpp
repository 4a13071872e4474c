// The session end to end on the stand-in CTC models: the audio spells what was said,
// the recognizer's token timings say what it heard.
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Corvane/tests/Vocabulary/RescorerTestSupport.hpp"
#include "Corvane/tests/Vocabulary/VocabularyTestSupport.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using corvane::testing::term;
using corvane::testing::VocabularyTest;
using vesk::testing::logged;
using vesk::testing::logLines;

namespace {

// The dictation transcriber's context.
CustomVocabularyContext dictationVocabulary(std::vector<CustomVocabularyTerm> terms) {
  return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

const VocabularyRescorer::Config dictationConfig{true, 3, 1, 2.0f, 0.0f, 0.0f, false};

// "send corvain today" as the recognizer heard it, 80 ms per frame.
const std::vector<TokenTiming> heard{{" send", 1, 0.0, 0.4, 0.9f},
                                     {" corv", 2, 0.48, 0.8, 0.9f},
                                     {"ain", 3, 0.8, 1.12, 0.9f},
                                     {" today", 4, 1.2, 1.68, 0.9f}};

// Audio in which the CTC model hears "corvane" where the recognizer heard "corvain".
std::vector<float> spokenAudio() {
  std::vector<float> audio(40000, 0.0f);
  standin::writeCtcTokens(audio, 0, standin::characterIds("send"));
  standin::writeCtcTokens(audio, 6, standin::characterIds("corvane"));
  standin::writeCtcTokens(audio, 15, standin::characterIds("today"));
  return audio;
}

class SessionTest : public VocabularyTest {
 protected:
  void SetUp() override {
    VocabularyTest::SetUp();
    models = standin::loadCtcStandIn(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
  }
  CtcModels models;
};

}  // namespace

TEST_F(SessionTest, RescoresADictationAgainstItsVocabulary) {
  const VocabularyBoostingSession session(dictationVocabulary({term("Corvane"), term("Zorbanet")}), models,
                                          dictationConfig);
  EXPECT_EQ(session.rescorer().spotter().blankId(), static_cast<int>(standin::characterPieces().size()));
  const auto output = session.rescore("send corvain today", heard, spokenAudio());
  ASSERT_TRUE(output);
  EXPECT_EQ(output->text, "send Corvane today");
  ASSERT_EQ(output->replacements.size(), 1u);
  EXPECT_EQ(output->replacements[0].originalWord, "corvain");
  EXPECT_TRUE(logged("VocabBoosting", "Vocabulary rescoring applied 1 replacement(s)"));
  EXPECT_TRUE(logged("VocabBoosting", "  'corvain' \u2192 'Corvane'"));

  // A term no word resembles replaces nothing: no output at all, not an unmodified one.
  const VocabularyBoostingSession unrelated(dictationVocabulary({term("Corvanexyz")}), models, dictationConfig);
  EXPECT_FALSE(unrelated.rescore("send corvain today", heard, spokenAudio()));
}

TEST_F(SessionTest, NothingToRescoreRunsNoModel) {
  const VocabularyBoostingSession session(dictationVocabulary({term("Corvane")}), models, dictationConfig);
  platform::system::SystemLog::clearRecords();
  EXPECT_FALSE(session.rescore("send corvain today", {}, spokenAudio()));
  EXPECT_FALSE(session.rescore("send corvain today", heard, std::vector<float>{}));
  EXPECT_TRUE(logLines("CtcKeywordSpotter").empty());
  EXPECT_TRUE(logLines("VocabBoosting").empty());
  // A vocabulary without terms still runs the model, then finds nothing.
  const VocabularyBoostingSession empty(dictationVocabulary({}), models, dictationConfig);
  EXPECT_FALSE(empty.rescore("send corvain today", heard, spokenAudio()));
}

TEST_F(SessionTest, VocabularySizeSetsTheSimilarityFloor) {
  for (auto [count, similarity] : std::vector<std::pair<int, float>>{{10, 0.5f}, {11, 0.55f}, {101, 0.6f}}) {
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < count; ++i) terms.push_back(term("term" + std::to_string(i)));
    const VocabularyBoostingSession session(dictationVocabulary(terms), models, dictationConfig);
    EXPECT_EQ(session.vocabSizeConfig().minSimilarity, similarity) << count;
    EXPECT_EQ(session.vocabSizeConfig().cbw, 4.5f);
  }
  // Without a configuration the rescorer's default applies, not the unified recognizers'.
  const VocabularyBoostingSession defaulted(dictationVocabulary({term("Corvane")}), models);
  EXPECT_EQ(defaulted.rescorer().config(), VocabularyRescorer::Config::default_());
  EXPECT_EQ(VocabularyBoostingSession::itnDefaultConfig().spotterRescueMinSimilarity, 0.3f);
  EXPECT_EQ(VocabularyBoostingSession::itnDefaultConfig().spotterRescueMultiWordMinSimilarity, 0.5f);
}

TEST_F(SessionTest, FailuresOfTheModelAndTheTokenizer) {
  CtcModels broken = models;
  broken.encoder = models.melSpectrogram;  // takes audio, not features
  const VocabularyBoostingSession session(dictationVocabulary({term("Corvane")}), broken, dictationConfig);
  EXPECT_FALSE(session.rescore("send corvain today", heard, spokenAudio()));
  const auto warnings = logLines("VocabBoosting");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Vocabulary rescoring failed: ")) << warnings[0];

  fs::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
  EXPECT_THROW(VocabularyBoostingSession(dictationVocabulary({term("Corvane")}), models, dictationConfig),
               CtcTokenizer::Error);
}
