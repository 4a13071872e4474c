// What the rescorer writes with its debug mode on: every run's settings, the spans it
// skipped and why, each CTC comparison and the result.
#include <gtest/gtest.h>

#include "Corvane/tests/Vocabulary/RescorerTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

using namespace corvane;
using namespace corvane::testing;
using Rescorer = VocabularyRescorer;
using vesk::testing::LogCapture;

namespace {

// Builds rescorers with debug mode on and captures what they log. The capture lives as long as the
// test, so the lines of several runs pile up in one list in the order of the calls.
class RescorerDebugModeTest : public ::testing::Test {
 protected:
  // The debug switch is applied last, to the finished rescorer, so tests get logging whatever
  // configuration they pass.
  Rescorer rescorer(std::vector<CustomVocabularyTerm> terms, Rescorer::Config config = plainConfig(),
                    bool useBKTree = false) {
    return rescorerOf(std::move(terms), tokenizer, config, useBKTree).withDebugMode(true);
  }

  Rescorer::RescoreOutput rescore(const Rescorer& r, const std::string& text,
                                  const std::vector<Rescorer::WordTiming>& words, const CtcFrames& frames) {
    return rescoreTermCentric(r, text, words, frames);
  }

  // Must stay declared before `tokenizer`: members are initialized in declaration order, and the
  // tokenizer's files go into this folder.
  vesk::testing::TempDir dir;
  std::shared_ptr<const CtcTokenizer> tokenizer = characterTokenizer(dir / "tokenizer");
  LogCapture log{"VocabularyRescorer", LogCapture::Debug::on};
};

}  // namespace

TEST_F(RescorerDebugModeTest, ATermCentricRunWritesItsSettingsEachComparisonAndTheResult) {
  CtcFrames frames = silence(22);
  spell(frames, 0, "send");
  // The frames spell "corvane" where the transcript says "corvain", so the acoustic evidence
  // favours the vocabulary term.
  spell(frames, 6, "corvane");
  spell(frames, 15, "today");
  // Times are given as frame numbers at 0.08 s each: "corvain" at 6 to 14 becomes the logged span
  // 0.48 to 1.12 s.
  const auto words = timedWords({"send", "corvain", "today"}, {{0, 5}, {6, 14}, {15, 21}});
  // "ab" has two characters, under the minimum of three, and is there to trigger the skip line.
  const Rescorer r = rescorer({term("ab"), term("Corvane")});

  // Off, the same run writes nothing.
  rescore(r.withDebugMode(false), "send corvain today", words, frames);
  // `withDebugMode` hands back a rescorer and leaves the const `r` as it was, so `r` still logs in
  // the next run.
  EXPECT_TRUE(log.lines().empty());

  rescore(r, "send corvain today", words, frames);
  // The entire log is compared, so an added, dropped or reordered line fails the test. The
  // similarity is 0.71 because two edits over seven letters give 1 - 2/7. The term's score of 0.00
  // plus the adaptive bonus of 6.41 beats the original word's -5.00, hence the replacement.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===",
                             "Words: 3, Frames: 22",
                             "Frame duration: 0.0800s",
                             "CBW: 4.5, Margin: 0.08s, MinSimilarity: 0.5",
                             "  Skipping 'ab': too short (2 < 3 chars)",
                             "  'corvain' vs 'Corvane' (sim=0.71, span=1)",
                             "    TDT span: [0.48-1.12s]",
                             "    CTC('corvain'): -5.00",
                             "    CTC('Corvane' [boundary]): 0.00 + cbw=adaptive=6.41 (base=4.5, tokens=8) = 6.41",
                             "    -> REPLACE (vocab > original)",
                             "Final: send Corvane today",
                             "Replacements: 1",
                             "===========================================",
                         }));
}

TEST_F(RescorerDebugModeTest, SkippedWordsAndRaisedThresholdsSayWhy) {
  CtcFrames frames = silence(40);
  spell(frames, 0, "its the berg");
  const auto words = timedWords({"its", "kube", "kates", "the", "berg"}, {{0, 4}, {4, 9}, {9, 15}, {15, 19}, {19, 25}});
  // Each term provokes a different reason: "its" is a stopword close to "Itsy", "kube" and "kates"
  // are aliases of other terms, and "the berg" is a two-word span containing a stopword.
  rescore(rescorer({term("Itsy"), term("Kubernetes", std::vector<std::string>{"kube"}),
                    term("Katesberg", std::vector<std::string>{"kates"}), term("Theberg")}),
          "its kube kates the berg", words, frames);
  // Only the listed lines and their order matter here; others may come between them. "kube" has 4
  // of the 10 letters of "Kubernetes", so the ratio is 0.40 and the threshold rises to 0.80. The
  // alias matches at 1.00 and clears it, yet the CTC comparison still keeps the word. "the berg"
  // equals "Theberg" once case and the space are ignored, which also clears its raised 0.85.
  EXPECT_TRUE(
      linesInOrder(log.lines(), {
                                    "    [STOPWORD] 'its' is a stopword, skipping replacement with 'Itsy'",
                                    "  Skipping 'Itsy': word 'kube' matches another vocab term",
                                    "    [LENGTH] 'kube' too short (ratio=0.40), raising threshold to 0.80",
                                    "  'kube' vs 'Kubernetes' (sim=1.00, span=1)",
                                    "    -> KEEP (vocab <= original)",
                                    "    [STOPWORD] span 'the berg' contains stopword, raising threshold to 0.85",
                                    "  [MULTI] 'the berg' vs 'Theberg' (sim=1.00, span=2)",
                                    "    TDT span: [1.20-2.00s]",
                                    "    -> REPLACE (vocab > original)",
                                    "Final: its kube kates Theberg",
                                }));
}

TEST_F(RescorerDebugModeTest, SpotterRescueSaysWhatItRescuedAndWhatFellBelowItsFloor) {
  CtcFrames frames = silence(24);
  // The term is spelled from frame 4, where "dinner" starts, so the audio supports a word that
  // looks nothing like the transcript.
  spell(frames, 4, "zorbanet");
  const auto words = timedWords({"at", "dinner"}, {{0, 3}, {4, 13}});
  rescore(rescorer({term("Zorbanet")}, plainConfig(true)), "at dinner", words, frames);
  auto floor = plainConfig(true);
  // The similarity is 0.25, six edits over the eight letters of "Zorbanet". The first run accepts
  // that, while a floor of 0.30 makes the second reject it.
  floor.spotterRescueMinSimilarity = 0.3f;
  rescore(rescorer({term("Zorbanet")}, floor), "at dinner", words, frames);
  // Both runs wrote to the same log, so the list holds the rescue and its result first, then the
  // refusal and the untouched transcript.
  EXPECT_TRUE(
      linesInOrder(log.lines(), {
                                    "  'dinner' vs 'Zorbanet' (sim=0.25, span=1)",
                                    "    -> REPLACE (vocab > original)",
                                    "  [SPOTTER-RESCUE] 'dinner' \u2192 'Zorbanet' spotter=0.00, sim=0.25",
                                    "Final: at Zorbanet",
                                    "  [SPOTTER-RESCUE] Skipping 'Zorbanet' over 'dinner': similarity 0.25 < floor "
                                    "0.30 (span=1)",
                                    "Final: at dinner",
                                    "Replacements: 0",
                                }));
}

TEST_F(RescorerDebugModeTest, AWordCentricRunNamesItsSearchAndEachWordsCandidates) {
  CtcFrames frames = silence(22);
  spell(frames, 6, "corvane");
  const auto words = timedWords({"send", "corvain", "today"}, {{0, 5}, {6, 14}, {15, 21}});
  // Calls the word-centric method directly, because the fixture's `rescore` helper takes the
  // term-centric path. The `true` selects the BK-tree search, and 4.5, 0.08 and 0.5 reappear in
  // the logged settings line.
  rescorer({term("Corvane"), term("Zorbanet")}, plainConfig(), true)
      .rescoreWithConstrainedCTCWordCentric("send corvain today", words, frames, frameSeconds, 4.5f, 0.08, 0.5f,
                                            nullptr);
  // Both terms count towards "Vocab: 2", but the search returns only Corvane for "corvain", so
  // Zorbanet is never among its candidates.
  EXPECT_TRUE(linesInOrder(log.lines(), {
                                            "=== VocabularyRescorer (Constrained CTC - Word-Centric) ===",
                                            "Words: 3, Frames: 22, Vocab: 2",
                                            "Frame duration: 0.0800s",
                                            "CBW: 4.5, Margin: 0.08s, MinSimilarity: 0.5",
                                            "Mode: BK-tree O(W \u00d7 log V)",
                                            "  'corvain' -> 1 candidates: Corvane(sim=0.71, span=1)",
                                            "  'corvain' vs 'Corvane' (sim=0.71, span=1)",
                                            "Final: send Corvane today",
                                        }));
}
