// The transcriber on stand-in Parakeet models placed in the speech library's cache,
// and its vocabulary box over a scripted vocabulary-boosting backend (the speech
// library's own is on the dictation's road in DictationVocabularyTest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/dictation/ParakeetTranscriber.hpp"
#include "tests/support/LogCapture.hpp"

using corvane::standin::audioWith;
using vesk::DictionaryEntry;
using vesk::VocabularyBoosting;

namespace {

// Plays the vocabulary backend from fields a test fills in (tokens, modelError, answer,
// beforeSession) and records what the transcriber asks of it. The mutex guards what builds and
// rescoring write, as builds may overlap on two threads; the tests change the script and read the
// records only while no build is running.
class ScriptedBoosting final : public VocabularyBoosting {
 public:
  struct ScriptedModels final : Models {};
  // Refers back to its owner without keeping it alive, so the backend has to outlive every use of
  // a session. Recording goes through that reference, which is why the const rescore can do it.
  class ScriptedSession final : public Session {
   public:
    ScriptedSession(ScriptedBoosting& owner, std::vector<Term> terms) : owner_(owner), terms(std::move(terms)) {}
    std::optional<Rescored> rescore(const std::string& text, const std::vector<corvane::TokenTiming>& timings,
                                    const std::vector<float>& samples) const override {
      // Needs at least one term, since the first one identifies the session in the record.
      std::lock_guard lock(owner_.mutex);
      owner_.rescored.push_back({terms.front().text, text, timings.size(), samples.size()});
      return owner_.answer;
    }

   private:
    ScriptedBoosting& owner_;

   public:
    std::vector<Term> terms;
  };
  struct RescoreCall {
    std::string sessionTerm, text;
    std::size_t timings, samples;
  };

  std::shared_ptr<const Models> loadModels() override {
    // Counted before the error is thrown, so a failed load counts as well.
    ++modelLoads;
    if (!modelError.empty()) throw std::runtime_error(modelError);
    return std::make_shared<ScriptedModels>();
  }
  Tokenizer loadTokenizer(const Models&) override {
    // Captures a copy of the table: a tokenizer already handed out does not see later changes to
    // tokens. A term missing from the table encodes to no tokens at all.
    return [tokens = tokens](const std::string& term) {
      auto found = tokens.find(term);
      return found == tokens.end() ? std::vector<int>{} : found->second;
    };
  }
  std::shared_ptr<const Session> makeSession(const std::vector<Term>& terms, const Models&,
                                             const Settings& settings) override {
    {
      std::lock_guard lock(mutex);
      lastSettings = settings;
    }
    // Runs with the mutex released, because the hook may block until another build has passed
    // through this same method; holding the lock here would deadlock the two. If the hook throws,
    // the settings are recorded but no session is.
    if (beforeSession) beforeSession(terms.front().text);
    auto session = std::make_shared<ScriptedSession>(*this, terms);
    std::lock_guard lock(mutex);
    // Sessions are listed in the order they are finished, not the order they were asked for.
    sessions.push_back(session);
    return session;
  }

  std::mutex mutex;
  std::atomic<int> modelLoads = 0;
  std::string modelError;
  std::map<std::string, std::vector<int>> tokens;
  std::function<void(const std::string& firstTerm)> beforeSession;
  std::optional<Rescored> answer;
  Settings lastSettings;
  std::vector<std::shared_ptr<ScriptedSession>> sessions;
  std::vector<RescoreCall> rescored;
};

class ParakeetTranscriberTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is constructed: the transcriber member below already loads
  // from this cache directory in its initializer.
  static void SetUpTestSuite() {
    corvane::standin::writeV3Bundle(corvane::AsrModels::defaultCacheDirectory(corvane::AsrModelVersion::v3),
                                    corvane::standin::wordPieces(100));
  }
  std::shared_ptr<ScriptedBoosting> boosting = std::make_shared<ScriptedBoosting>();
  // Declared after boosting because its initializer uses it; the reverse order of destruction also
  // releases this pointer first.
  std::shared_ptr<vesk::ParakeetTranscriber> transcriber = vesk::ParakeetTranscriber::load({}, boosting);
  vesk::testing::LogCapture log{vesk::veskLogCategory};
  // w7 w3 w7: a decoder state carried from one call to the next would swallow the first w7.
  std::vector<float> speech = audioWith(48000, {{0, 7}, {4, 3}, {8, 7}});
};

}  // namespace

TEST_F(ParakeetTranscriberTest, EachDictationStartsFromAFreshDecoderState) {
  // The second round is the one that would show a leftover state. The 48000 samples count as 3.0
  // s, so the rate is 16000 a second.
  for (int call = 0; call < 2; ++call) {
    auto result = transcriber->transcribe(speech);
    EXPECT_EQ(result.text, "w7 w3 w7");
    EXPECT_DOUBLE_EQ(result.audioSeconds, 3.0);
    EXPECT_GT(result.elapsedSeconds, 0.0);
  }
}

// Takes one transcriber through its states in order: off without models, models but no usable
// term, active, and off again. Each step relies on what the one before left behind.
TEST_F(ParakeetTranscriberTest, VocabularyBuildsRescoreWithTheDictionaryTerms) {
  // All disabled, nothing loaded yet: off without a word and without models.
  transcriber->setVocabulary({{1, "Zorbanet", {"zorb"}, false}});
  EXPECT_EQ(boosting->modelLoads, 0);
  EXPECT_FALSE(log.anyContains("dictionary:"));

  // Enabled terms that encode to nothing: off, but the models stay for the next build.
  transcriber->setVocabulary({{1, "Zorbanet", {"zorb"}, true}});
  EXPECT_TRUE(log.contains("dictionary: no tokenizable terms — vocabulary biasing off."));
  EXPECT_TRUE(log.anyContains("dictionary: CTC models ready in "));
  EXPECT_FALSE(transcriber->vocabularyBiasingActive());

  // The next build sees these although the models are not loaded again, so the tokenizer is
  // fetched anew for each build that gets that far.
  boosting->tokens = {{"Zorbanet", {5, 6}}, {"Kestrel", {9}}};
  transcriber->setVocabulary({{1, "Zorbanet", {"zorb"}, true},
                              {2, "Qi", {}, true},  // no tokens: skipped
                              {3, "Kestrel", {}, true},
                              {4, "Hidden", {}, false}});
  EXPECT_EQ(boosting->modelLoads, 1);
  EXPECT_TRUE(log.contains("dictionary: vocabulary biasing active for 2 term(s)."));
  ASSERT_EQ(boosting->sessions.size(), 1u);
  const auto& terms = boosting->sessions[0]->terms;
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].text, "Zorbanet");
  EXPECT_EQ(terms[0].aliases, std::vector<std::string>{"zorb"});
  EXPECT_EQ(terms[0].ctcTokenIds, (std::vector<int>{5, 6}));
  EXPECT_EQ(terms[1].text, "Kestrel");
  EXPECT_FALSE(terms[1].aliases.has_value());  // an empty alias list is passed as none
  EXPECT_FLOAT_EQ(boosting->lastSettings.minSimilarity, 0.52f);
  EXPECT_FALSE(boosting->lastSettings.spotterRescueEnabled);

  // The text is returned as scripted, not derived from the replacements. Those only feed the log:
  // one without a new word is logged as "?", and the one flagged false is not logged.
  boosting->answer = VocabularyBoosting::Rescored{
      "Zorbanet w3 w7", {{"w7", "Zorbanet", true}, {"w3", std::nullopt, true}, {"w9", "Kestrel", false}}, true};
  EXPECT_EQ(transcriber->transcribe(speech).text, "Zorbanet w3 w7");
  ASSERT_EQ(boosting->rescored.size(), 1u);
  EXPECT_EQ(boosting->rescored[0].text, "w7 w3 w7");
  EXPECT_EQ(boosting->rescored[0].timings, 3u);
  EXPECT_EQ(boosting->rescored[0].samples, speech.size());
  EXPECT_TRUE(log.contains("dictionary (acoustic): w7 -> Zorbanet"));
  EXPECT_TRUE(log.contains("dictionary (acoustic): w3 -> ?"));
  EXPECT_FALSE(log.anyContains("w9 -> Kestrel"));

  // No token timings (silence): the recognizer's text stands, unrescored.
  EXPECT_EQ(transcriber->transcribe(std::vector<float>(8000, 0.0f)).text, "");
  // An output that changed nothing leaves the text alone.
  boosting->answer->wasModified = false;
  EXPECT_EQ(transcriber->transcribe(speech).text, "w7 w3 w7");
  // Two, not three: the first speech call and the one just made reached the session, the silent
  // one did not.
  EXPECT_EQ(boosting->rescored.size(), 2u);

  // Disabling everything after models were loaded says so.
  transcriber->setVocabulary({{1, "Zorbanet", {"zorb"}, false}});
  EXPECT_TRUE(log.contains("dictionary: vocabulary biasing off (no enabled entries)."));
  EXPECT_FALSE(transcriber->vocabularyBiasingActive());
}

// Overlaps two builds so that the older one ends last, once with success and once with an error,
// and checks that the newer session stays in use both times.
TEST_F(ParakeetTranscriberTest, TheLatestBuildWins) {
  boosting->tokens = {{"First", {1}}, {"Second", {2}}};
  // The first build is held inside session creation until the second has finished.
  std::promise<void> secondDone;
  auto secondFinished = secondDone.get_future().share();
  bool failFirst = false;
  std::atomic<bool> firstWaiting = false;
  // Called on the thread that builds. Only "First" waits, and it throws only after the wait, so
  // its error comes from a build already overtaken.
  boosting->beforeSession = [&](const std::string& term) {
    if (term != "First") return;
    firstWaiting = true;
    secondFinished.wait();
    if (failFirst) throw std::runtime_error("spotter exploded");
  };
  // The polling loop makes sure the first build has begun before the second is asked for; without
  // it the two could start in either order. The second call returns with its build done, and only
  // then is the first let go.
  auto race = [&] {
    std::thread first([&] { transcriber->setVocabulary({{1, "First", {}, true}}); });
    while (!firstWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    transcriber->setVocabulary({{2, "Second", {}, true}});
    secondDone.set_value();
    first.join();
  };
  race();
  ASSERT_EQ(boosting->sessions.size(), 2u);
  // Counts over the whole log of the test, so the second race raises the number from 1 to 2: its
  // newer build adds a line, its failed one none.
  auto successes = [&] {
    auto lines = log.lines();
    return std::count(lines.begin(), lines.end(), "dictionary: vocabulary biasing active for 1 term(s).");
  };
  EXPECT_EQ(successes(), 1);  // the first build's success is dropped without a word
  transcriber->transcribe(speech);
  EXPECT_EQ(boosting->rescored.back().sessionTerm, "Second");

  // A stale build's failure is logged but does not clear the newer session.
  secondDone = {};
  // A promise can be fulfilled only once, so the second race needs a new pair; with the old future
  // the held build would not wait at all.
  secondFinished = secondDone.get_future().share();
  failFirst = true;
  // Left true, this would let the polling loop pass before the first build of the new race had
  // started.
  firstWaiting = false;
  race();
  EXPECT_EQ(successes(), 2);
  EXPECT_TRUE(
      log.contains("dictionary: vocabulary biasing unavailable (spotter exploded) — plain transcription continues."));
  EXPECT_TRUE(transcriber->vocabularyBiasingActive());
  transcriber->transcribe(speech);
  EXPECT_EQ(boosting->rescored.back().sessionTerm, "Second");
}

TEST_F(ParakeetTranscriberTest, UnavailableBiasingLeavesPlainTranscription) {
  boosting->modelError = "hub unreachable";
  transcriber->setVocabulary({{1, "Zorbanet", {}, true}});
  EXPECT_TRUE(
      log.contains("dictionary: vocabulary biasing unavailable (hub unreachable) — plain transcription continues."));
  EXPECT_FALSE(transcriber->vocabularyBiasingActive());

  // The speech library's boosting with its models neither cached nor reachable.
  setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
  auto plain = vesk::ParakeetTranscriber::load();
  plain->setVocabulary({{1, "Zorbanet", {}, true}});
  unsetenv("REGISTRY_URL");
  // The reason inside the brackets depends on how the connection fails, so only the start of the
  // line is checked.
  EXPECT_TRUE(log.anyContains("dictionary: vocabulary biasing unavailable ("));
  EXPECT_FALSE(plain->vocabularyBiasingActive());
  EXPECT_EQ(plain->transcribe(speech).text, "w7 w3 w7");
}
