// The vocabulary rescorer on log-probabilities that spell out what was said.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "Corvane/tests/Vocabulary/RescorerTestSupport.hpp"

using namespace corvane;
using namespace corvane::testing;
using Rescorer = VocabularyRescorer;
using Origin = Rescorer::CandidateOrigin;
using Outcome = Rescorer::LegacyApplicationOutcome;

namespace {

// Each test gets a fresh temporary folder and a tokenizer loaded from it. The member order
// matters: members are initialized in declaration order, so the folder has to be declared before
// the tokenizer, whose initializer writes tokenizer.json into it.
class RescorerTest : public ::testing::Test {
 protected:
  // The terms come with ids from the same character alphabet as the fixture's tokenizer, so term
  // ids, word ids and the columns of the spelled frames agree. The BK-tree, when asked for, is
  // built from these same terms.
  Rescorer rescorer(std::vector<CustomVocabularyTerm> terms, Rescorer::Config config = plainConfig(),
                    bool useBKTree = false) {
    return rescorerOf(std::move(terms), tokenizer, config, useBKTree);
  }

  // Runs the term-centric path with the fixed boost of 4.5 and a margin of 0.08 s, which is one
  // frame. When a collector is passed, the comparisons behind the result are recorded in it,
  // including those the term lost.
  Rescorer::RescoreOutput rescore(const Rescorer& r, const std::string& text,
                                  const std::vector<Rescorer::WordTiming>& words, const CtcFrames& frames,
                                  Rescorer::CandidateEvidenceCollector* evidence = nullptr) {
    return rescoreTermCentric(r, text, words, frames, evidence);
  }

  // Builds the evidence sink a caller would hand in. The words have to be in place before the
  // alignment, which returns one optional byte range per word; a text that does not align uniquely
  // yields empty ranges and no failure.
  static Rescorer::CandidateEvidenceCollector collectorFor(const std::string& text,
                                                           const std::vector<Rescorer::WordTiming>& words) {
    Rescorer::CandidateEvidenceCollector collector{text, {}, {}, {}};
    for (const auto& word : words) collector.baseWords.push_back(word.word);
    collector.baseWordUTF8Ranges = Rescorer::alignBaseWordsToUTF8Ranges(text, collector.baseWords);
    return collector;
  }

  vesk::testing::TempDir dir;
  std::shared_ptr<const CtcTokenizer> tokenizer = characterTokenizer(dir / "tokenizer");
};

}  // namespace

// The simplest replacement from end to end: text, scores, reason and evidence record. "Zorbanet"
// is in the vocabulary as a bystander and must leave no record, as it resembles none of the three
// words.
TEST_F(RescorerTest, ReplacesAWordTheAudioSpellsLikeTheTerm) {
  // Heard: "send corvane today"; recognized: "send corvain today".
  CtcFrames frames = silence(22);
  // A spelling takes one frame more than its letters because of the leading marker: "send" fills
  // frames 0 to 4, "corvane" 6 to 13 and "today" 15 to 20. The word spans below use the same
  // frames with an exclusive end.
  spell(frames, 0, "send");
  spell(frames, 6, "corvane");
  spell(frames, 15, "today");
  const auto words = timedWords({"send", "corvain", "today"}, {{0, 5}, {6, 14}, {15, 21}});
  auto evidence = collectorFor("send corvain today", words);
  const auto output =
      rescore(rescorer({term("Corvane"), term("Zorbanet")}), "send corvain today", words, frames, &evidence);
  EXPECT_EQ(output.text, "send Corvane today");
  ASSERT_EQ(output.replacements.size(), 1u);
  const auto& replacement = output.replacements[0];
  EXPECT_EQ(replacement.originalWord, "corvain");
  EXPECT_EQ(replacement.replacementWord, "Corvane");
  EXPECT_TRUE(replacement.shouldReplace);
  // No frame favours "i", so the recognized spelling has to pass through at least one frame at
  // -20, while the term has a path at 0 all the way.
  EXPECT_LT(replacement.originalScore, -4.0f);
  EXPECT_TRUE(replacement.reason.starts_with("CTC-vs-CTC: 'Corvane'=")) << replacement.reason;
  EXPECT_NE(replacement.reason.find(" > 'corvain'="), std::string::npos);
  EXPECT_TRUE(output.wasModified);

  ASSERT_EQ(evidence.candidates.size(), 1u);
  const auto& record = evidence.candidates[0];
  EXPECT_EQ(record.origin, Origin::termCentricSingleWord);
  EXPECT_EQ(record.legacyOutcome, Outcome::applied);
  // Ranges are half-open. Word 1 is {1, 2}, and "send " takes five bytes, which puts "corvain" at
  // bytes 5 to 12. The token range equals the word range here because timedWords gives each word
  // one token.
  EXPECT_EQ(record.wordRange, (Rescorer::IndexRange{1, 2}));
  EXPECT_EQ(record.baseTextUTF8Range, (Rescorer::IndexRange{5, 12}));
  EXPECT_EQ(record.tokenRange, (Rescorer::IndexRange{1, 2}));
  // "corvain" becomes "corvane" by dropping "i" and adding "e": 2 edits over 7 characters, so 1 -
  // 2/7 = 5/7.
  EXPECT_NEAR(record.similarity, 5.0f / 7.0f, 1e-6f);
}

// A one-word term can cover two recognized words, since the pair is also tried joined: "open" +
// "ai" equals the normalized "openai". The audio spells it in frames 4 to 10, exactly the two
// words' joint span.
TEST_F(RescorerTest, TwoRecognizedWordsBecomeOneTerm) {
  CtcFrames frames = silence(24);
  spell(frames, 0, "we");
  spell(frames, 4, "openai");
  spell(frames, 13, "daily");
  const auto words = timedWords({"We", "open", "ai", "daily"}, {{0, 3}, {4, 8}, {8, 11}, {13, 19}});
  // The input has two spaces after "We" and the expected output one, because the result is joined
  // again from the word list and not cut out of the input text.
  const auto output = rescore(rescorer({term("OpenAI")}), "We  open ai daily", words, frames);
  EXPECT_EQ(output.text, "We OpenAI daily");
  ASSERT_EQ(output.replacements.size(), 1u);
  EXPECT_EQ(output.replacements[0].originalWord, "open ai");
  EXPECT_NE(output.replacements[0].reason.find("CTC-vs-CTC (multi-word): 'OpenAI'="), std::string::npos);
}

// Here the term itself has two words and neither recognized word is right. "nu yorke" is 3 edits
// from "new york" over 8 characters, a similarity of 0.625, enough to be compared; the frames then
// decide for the term.
TEST_F(RescorerTest, AMultiWordTermReplacesASpanOfWords) {
  CtcFrames frames = silence(26);
  spell(frames, 2, "new york");
  const auto words = timedWords({"in", "nu", "yorke", "now"}, {{0, 2}, {2, 6}, {6, 12}, {14, 18}});
  auto evidence = collectorFor("in nu yorke now", words);
  const auto output = rescore(rescorer({term("New York", std::vector<std::string>{"NYC"})}), "in nu yorke now", words,
                              frames, &evidence);
  EXPECT_EQ(output.text, "in New York now");
  // The number of candidates is left open and only the first is checked, so further comparisons of
  // the same term do not break the test.
  ASSERT_FALSE(evidence.candidates.empty());
  EXPECT_EQ(evidence.candidates[0].origin, Origin::termCentricMultiWord);
  EXPECT_NE(evidence.candidates[0].reason.find("CTC-vs-CTC (multi-word): 'New York'="), std::string::npos);
}

// Checks which pairs reach the comparison at all. The rescored text is ignored; the collector's
// records are the result, whether the term won or lost.
TEST_F(RescorerTest, TextFiltersDecideWhatIsCompared) {
  CtcFrames frames = silence(40);
  spell(frames, 0, "its the berg");
  // "its" is a stopword; "kube" is another term's alias; "kates" is this term's alias
  // (similarity 1); "the berg" as a compound needs 0.85 because of "the", which
  // "Theberg" reaches and "Thebergxy" (0.78) does not.
  const std::string text = "its kube kates the berg";
  const auto words = timedWords({"its", "kube", "kates", "the", "berg"}, {{0, 4}, {4, 9}, {9, 15}, {15, 19}, {19, 25}});
  auto evidence = collectorFor(text, words);
  // "kube" alone is only 4/10 similar to "kubernetes", below 0.5, so its alias is what brings that
  // pair in. The term order also matches the order of the words in the text, which is the order
  // the list below expects.
  const auto r = rescorer({term("Itsy"), term("Kubernetes", std::vector<std::string>{"kube"}),
                           term("Katesberg", std::vector<std::string>{"kates"}), term("Theberg"), term("Thebergxy")});
  rescore(r, text, words, frames, &evidence);
  std::vector<std::pair<std::string, std::string>> compared;
  for (const auto& record : evidence.candidates) compared.emplace_back(record.basePhrase, record.canonicalTerm);
  EXPECT_EQ(compared, (std::vector<std::pair<std::string, std::string>>{
                          {"kube", "Kubernetes"}, {"kates", "Katesberg"}, {"the berg", "Theberg"}}));
  // "kates" would reach "katesberg" by itself with 5/9, about 0.56. The exact alias scores 1 and
  // wins, and the record has to name the form that gave the similarity.
  EXPECT_EQ(evidence.candidates[1].matchedAlias, "kates");
  EXPECT_EQ(evidence.candidates[1].similarity, 1.0f);
}

// Separates two kinds of unchanged result: the early return hands back the input byte for byte,
// whereas a full run without any replacement still normalizes the spacing.
TEST_F(RescorerTest, NothingToDoLeavesTheWordsRejoined) {
  const auto words = timedWords({"plain", "words"}, {{0, 6}, {6, 12}});
  const auto r = rescorer({term("Corvane")});
  // No frames or no words: the transcript exactly as it came.
  EXPECT_EQ(rescore(r, "  plain   words ", words, {}).text, "  plain   words ");
  EXPECT_EQ(rescore(r, "x", {}, silence(4)).text, "x");
  const auto output = rescore(r, "  plain   words ", words, silence(14));
  EXPECT_EQ(output.text, "plain words");
  // The flag follows replacements, not text equality: the spacing differs from the input here and
  // it is still false.
  EXPECT_FALSE(output.wasModified);
}

// Rescue needs the configuration switch, a small vocabulary and a similarity at or above the
// configured floor. The first part meets all three, and each later part breaks one of them.
TEST_F(RescorerTest, SpotterRescueFindsTermsTheTextDoesNotResemble) {
  // "dinner" has similarity 0.25 to "zorbanet": only the spotter's detection makes it a candidate.
  CtcFrames frames = silence(24);
  spell(frames, 4, "zorbanet");
  // "zorbanet" with its marker takes frames 4 to 12, so the detection lies exactly over "dinner"
  // and names that word as the one to replace.
  const auto words = timedWords({"at", "dinner"}, {{0, 3}, {4, 13}});
  auto evidence = collectorFor("at dinner", words);
  const auto output = rescore(rescorer({term("Zorbanet")}, plainConfig(true)), "at dinner", words, frames, &evidence);
  EXPECT_EQ(output.text, "at Zorbanet");
  ASSERT_EQ(evidence.candidates.size(), 1u);
  EXPECT_EQ(evidence.candidates[0].origin, Origin::spotterRescue);

  // Eleven terms are too many for rescue, whatever the configuration says.
  std::vector<CustomVocabularyTerm> many{term("Zorbanet")};
  // Ten fillers plus "Zorbanet" make eleven. A filler is no candidate by resemblance either:
  // "fillera" is 4 edits from "dinner" over 7 characters, about 0.43, so a change could only come
  // from rescue.
  for (int i = 0; i < 10; ++i) many.push_back(term("Filler" + std::string(1, static_cast<char>('a' + i))));
  EXPECT_FALSE(rescore(rescorer(many, plainConfig(true)), "at dinner", words, frames).wasModified);
  // And a floor above the similarity holds it back.
  auto floor = plainConfig(true);
  // 0.3 lies just above the 0.25 of "dinner" and "zorbanet", so the same detection that won above
  // is now refused.
  floor.spotterRescueMinSimilarity = 0.3f;
  EXPECT_FALSE(rescore(rescorer({term("Zorbanet")}, floor), "at dinner", words, frames).wasModified);
}

// Covers the other search direction, from each recognized word to the terms, with the BK-tree
// supplying the terms. It then repeats the case through the two entry points that take recognizer
// tokens in place of finished words.
TEST_F(RescorerTest, WordCentricModeThroughTheBKTree) {
  CtcFrames frames = silence(22);
  spell(frames, 6, "corvane");
  const auto words = timedWords({"send", "corvain", "today"}, {{0, 5}, {6, 14}, {15, 21}});
  const auto r =
      rescorer({term("Corvane", std::vector<std::string>{"corvain"}), term("Zorbanet")}, plainConfig(), true);
  auto evidence = collectorFor("send corvain today", words);
  // Called directly because the fixture's helper only runs the term-centric path; boost, margin
  // and the last threshold are the same values that helper uses.
  const auto output = r.rescoreWithConstrainedCTCWordCentric("send corvain today", words, frames, frameSeconds, 4.5f,
                                                             0.08, 0.5f, &evidence);
  EXPECT_EQ(output.text, "send Corvane today");
  ASSERT_FALSE(evidence.candidates.empty());
  EXPECT_EQ(evidence.candidates[0].origin, Origin::wordCentric);
  // The alias equals the heard word, yet the record names none. Code that reads word-centric
  // evidence cannot tell from this field whether an alias was involved.
  EXPECT_EQ(evidence.candidates[0].matchedAlias, std::nullopt);
  // The token-timing entry point takes the same road.
  const std::vector<TokenTiming> tokens{{"\u2581send", 1, 0, 0.4, 1},
                                        {"\u2581corv", 2, 0.48, 0.8, 1},
                                        {"ain", 3, 0.8, 1.12, 1},
                                        {"\u2581today", 4, 1.2, 1.68, 1}};
  EXPECT_EQ(r.ctcTokenRescore("send corvain today", tokens, frames, frameSeconds, 4.5f, 0.08, 0.5f).text,
            "send Corvane today");
  const auto evaluated =
      r.ctcTokenEvaluateCandidates("send corvain today", tokens, frames, frameSeconds, 4.5f, 0.08, 0.5f);
  EXPECT_EQ(evaluated.baseWords, (std::vector<std::string>{"send", "corvain", "today"}));
  ASSERT_FALSE(evaluated.candidates.empty());
  // "corvain" was built from tokens 1 and 2, so its half-open token range is {1, 3}. With
  // timedWords it would have been {1, 2}, which is why this case needs real tokens.
  EXPECT_EQ(evaluated.candidates[0].tokenRange, (Rescorer::IndexRange{1, 3}));
}

// Tests the search alone, without audio: which terms a word, joined with the words after it, may
// stand for. spanLength counts the recognized words used, including the first.
TEST_F(RescorerTest, CandidateSearchForAWord) {
  const auto r = rescorer({term("kubernetes"), term("new york city"), term("tiny")});
  const auto matches = r.findCandidateTermsForWord("kuber", {"netes", "today"}, 0.4f, std::nullopt);
  std::vector<std::pair<std::string, int64_t>> found;
  for (const auto& match : matches) found.emplace_back(match.term.text, match.spanLength);
  // Best similarity first. "kuber" + "netes" is exact (1.0), adding "today" leaves 5 surplus
  // letters in 15 (0.67), and "kuber" alone covers 5 of 10 (0.5). All three pass the threshold of
  // 0.4.
  EXPECT_EQ(found,
            (std::vector<std::pair<std::string, int64_t>>{{"kubernetes", 2}, {"kubernetes", 3}, {"kubernetes", 1}}));
  EXPECT_EQ(matches[0].similarity, 1.0f);
  // Three one-letter words make no three-word concatenation (fewer than 6 characters).
  const auto r2 = rescorer({term("abc")});
  // The two hits are "a" (1/3) and "ab" (2/3), both above 0.3. "abc" would have been a perfect
  // match, so the count also proves that the length rule comes before the similarity.
  EXPECT_EQ(r2.findCandidateTermsForWord("a", {"b", "c"}, 0.3f, std::nullopt).size(), 2u);
  // A three-word term against a word with four following words: spans 2, 3 and 4.
  std::vector<int64_t> spans;
  // A threshold of 0 lets any similarity pass, so the spans that come back show the span rule
  // alone: the term's word count, one less and one more.
  for (const auto& match : r.findCandidateTermsForWord("new", {"york", "city", "now", "then"}, 0.0f, std::nullopt)) {
    if (match.term.text == "new york city") spans.push_back(match.spanLength);
  }
  // Hits come back by similarity, so they are sorted by span before the comparison.
  std::sort(spans.begin(), spans.end());
  EXPECT_EQ(spans, (std::vector<int64_t>{2, 3, 4}));
  EXPECT_TRUE(r.findCandidateTermsForWord("", {"x"}, 0.0f, std::nullopt).empty());

  // Through the BK-tree: the radius follows the lowest threshold (the search floor),
  // and each hit must still reach its term's own threshold.
  const auto tree = rescorer({term("kubernetes", {}, 0.6f), term("tiny")}, plainConfig(), true);
  EXPECT_FALSE(tree.findCandidateTermsForWord("kubernets", {}, 0.85f, std::nullopt).empty());  // radius 1
  // "kubrnets" is 2 edits away, a similarity of 0.8 that the term would accept, but 0.85 on 8
  // letters leaves room for one edit and the tree never returns it. A floor of 0.6 gives 0.4 x 8 =
  // 3.2, so 3 edits.
  EXPECT_TRUE(tree.findCandidateTermsForWord("kubrnets", {}, 0.85f, std::nullopt).empty());
  EXPECT_FALSE(tree.findCandidateTermsForWord("kubrnets", {}, 0.85f, 0.6f).empty());  // the floor widens it to 3
}

// Uses a single frame and one token per spelling, so each score is one number set by the test and
// the arithmetic of the comparison can be read directly from the reason string.
TEST_F(RescorerTest, TheComparisonAndItsReason) {
  // Whole-word pieces: "▁term" and "▁word" (ids 0 and 1) as one token each.
  const std::vector<std::string> pieces{"\u2581term", "\u2581word", "term", "\u2581", "t", "e",
                                        "r",          "m",          "w",    "o",      "d"};
  std::filesystem::create_directories(dir / "words");
  std::ofstream(dir / "words" / "tokenizer.json")
      << standin::tokenizerJson(pieces, {"t e", "te r", "ter m", "\u2581 term", "w o", "wo r", "wor d", "\u2581 word"});
  // The blank comes after the last piece, so a frame needs one column more than there are pieces.
  const int blank = static_cast<int>(pieces.size());
  const auto wordTokenizer = CtcTokenizer::load(dir / "words");
  // Scores one term against one word. The candidate lasts exactly one frame and the margin is 0,
  // so only the prepared frame is read; other columns stay at -30 and offer no better path.
  const auto comparison = [&](float termScore, float wordScore, float cbw) {
    CtcFrames frames{std::vector<float>(static_cast<size_t>(blank + 1), -30.0f)};
    frames[0][0] = termScore;
    frames[0][1] = wordScore;
    CustomVocabularyContext vocabulary = vocabularyOf({CustomVocabularyTerm("term", {}, {}, {}, std::vector<int>{0})});
    const Rescorer r(CtcKeywordSpotter(CtcModels{}, blank), vocabulary, wordTokenizer, plainConfig());
    const Rescorer::CTCMatchCandidate candidate{
        Origin::termCentricSingleWord, "word", "term", {}, {0}, 0.5f, 1, {0}, std::nullopt, 0.0, frameSeconds};
    return r.evaluateCTCMatch(candidate, frames, frameSeconds, cbw, 0.0);
  };
  // The boost goes to the term only: -11.91 + 4.5 = -7.41, which beats -9.02 although the raw
  // score was lower. For this one-token term the adaptive boost leaves 4.5 as it is.
  const auto replaced = comparison(-11.91f, -9.02f, 4.5f);
  EXPECT_EQ(replaced.reason, "CTC-vs-CTC: 'term'=-7.41 > 'word'=-9.02");
  EXPECT_TRUE(replaced.shouldReplace);
  EXPECT_EQ(replaced.effectiveBoost, 4.5f);
  // Equal scores keep the recognized words.
  const auto kept = comparison(-10.0f, -9.5f, 0.5f);
  EXPECT_FALSE(kept.shouldReplace);
  EXPECT_EQ(kept.reason, "CTC-vs-CTC: 'term'=-9.50 <= 'word'=-9.50");

  // Without a tokenizer no comparison runs.
  const Rescorer blind(CtcKeywordSpotter(CtcModels{}, blank), vocabularyOf({term("term")}), nullptr, plainConfig());
  const auto unavailable = blind.evaluateCTCMatch(
      {Origin::termCentricSingleWord, "word", "term", {}, {0}, 0.5f, 1, {0}, std::nullopt, 0.0, 0.0},
      CtcFrames{std::vector<float>(static_cast<size_t>(blank + 1), -1.0f)}, frameSeconds, 4.5f, 0.0);
  // A caller has to tell "not compared" from "compared and lost". The flag does that, and the
  // boost stays empty because none was applied.
  EXPECT_FALSE(unavailable.comparisonWasPerformed);
  EXPECT_EQ(unavailable.reason, "No tokenizer available");
  EXPECT_EQ(unavailable.effectiveBoost, std::nullopt);
}

// These rules act before any audio is scored: they drop a pair or raise the similarity it must
// reach. The last argument is the minimum that holds when no rule applies.
TEST_F(RescorerTest, StopwordAndLengthRules) {
  const auto r = rescorer({term("Corvane")});
  EXPECT_TRUE(r.checkStopwordRules("the", 1, {"the"}, "Theo", 0.5f).shouldSkip);
  EXPECT_TRUE(r.checkStopwordRules("thought", 1, {"thought"}, "Thoth", 0.5f).shouldSkip);
  // A stopword inside a span does not rule the span out, it only raises the bar to 0.85. The
  // two-word span below has no stopword and keeps 0.5.
  const auto span = r.checkStopwordRules("", 3, {"go", "to", "rome"}, "Gotorome", 0.5f);
  EXPECT_FALSE(span.shouldSkip);
  EXPECT_EQ(span.adjustedMinSimilarity, 0.85f);
  EXPECT_EQ(r.checkStopwordRules("", 2, {"went", "rome"}, "Wentrome", 0.5f).adjustedMinSimilarity, 0.5f);
  // Three letters against nine (a ratio of 0.33) raise the minimum to 0.8. Five against sixteen is
  // an even smaller ratio, 0.31, and changes nothing, so the word's own length counts too. An
  // empty term returns the minimum unchanged.
  EXPECT_EQ(r.checkLengthRatioRules("abc", "abcdefghi", 0.9f, 0.5f), 0.8f);
  EXPECT_EQ(r.checkLengthRatioRules("abcde", "abcdefghijklmnop", 0.9f, 0.5f), 0.5f);
  EXPECT_EQ(r.checkLengthRatioRules("abc", "", 0.9f, 0.5f), 0.5f);

  // A reason without scores passes through as it is. One that contains an infinite score is
  // swapped for a sentence without numbers, and the flags choose between the "unavailable" and
  // "passed" wording.
  EXPECT_EQ(Rescorer::nonNumericComparisonReason("Empty tokens for original phrase", false, false),
            "Empty tokens for original phrase");
  EXPECT_EQ(Rescorer::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-inf <= 'b'=-1.00", false, false),
            "CTC comparison unavailable: required finite score evidence was missing");
  EXPECT_EQ(Rescorer::nonNumericComparisonReason("CTC-vs-CTC: 'a'=1.00 > 'b'=-inf", true, true),
            "CTC comparison passed: one or more finite diagnostic scores were unavailable");
}

// Overlapping winners cannot all be written, so arbitration picks a set without shared words. The
// first part checks the order of preference, the second how the choice ends up in the text and the
// evidence.
TEST_F(RescorerTest, ArbitrationPrefersShortSpansWithinASimilarityBucket) {
  // Builds a replacement that already won its comparison and would write "Y". Only id, word
  // indices and similarity vary, so nothing else can influence the order.
  const auto pending = [](std::optional<int64_t> id, std::vector<int64_t> span, float similarity) {
    Rescorer::CTCMatchCandidate candidate{Origin::termCentricSingleWord,     "x",  "y",          {}, {1}, similarity,
                                          static_cast<int64_t>(span.size()), span, std::nullopt, 0,  0};
    return Rescorer::PendingReplacement{id, candidate, {true, true, -1, 0, -1, -1, 1, "Y", "r"}, similarity};
  };
  // 0.88 and 0.92 share bucket 18: the single word wins, the pair is superseded.
  auto result = Rescorer::arbitratePendingReplacements({pending(0, {1, 2}, 0.92f), pending(1, {1}, 0.88f)}, {});
  ASSERT_EQ(result.accepted.size(), 1u);
  EXPECT_EQ(result.accepted[0].candidateID, 1);
  EXPECT_EQ(result.supersededCandidateIDs, (std::set<int64_t>{0}));
  // 0.93 (bucket 19) beats 0.92 (bucket 18) whatever the length.
  result = Rescorer::arbitratePendingReplacements({pending(0, {1}, 0.92f), pending(1, {1, 2}, 0.93f)}, {});
  EXPECT_EQ(result.accepted[0].candidateID, 1);
  // Equal in every key: the first collected wins; occupied words block.
  result =
      Rescorer::arbitratePendingReplacements({pending(0, {3}, 0.9f), pending(1, {3}, 0.9f), pending(2, {5}, 1)}, {5});
  ASSERT_EQ(result.accepted.size(), 1u);
  EXPECT_EQ(result.accepted[0].candidateID, 0);
  EXPECT_EQ(result.supersededCandidateIDs, (std::set<int64_t>{1, 2}));

  // Finalization writes the winner, empties the rest of its span, and settles the evidence.
  Rescorer::CandidateEvidenceCollector collector{"open ai now", {"open", "ai", "now"}, {}, {}};
  const auto pair = pending(std::nullopt, {0, 1}, 0.92f);
  const auto single = pending(std::nullopt, {1}, 0.88f);
  auto rejected = pending(std::nullopt, {2}, 0.9f);
  rejected.result.shouldReplace = false;
  // The returned id is the link between a pending replacement and its record; without it
  // finalization could not settle the record's outcome. Records are appended in call order: pair
  // 0, single 1, rejected 2.
  const auto pairID = Rescorer::recordCandidateEvidence(pair.candidate, pair.result, &collector);
  const auto singleID = Rescorer::recordCandidateEvidence(single.candidate, single.result, &collector);
  // The lost comparison is recorded but not passed on to finalization, and its outcome must still
  // read as rejected and not as superseded.
  Rescorer::recordCandidateEvidence(rejected.candidate, rejected.result, &collector);
  std::vector<Rescorer::ModifiedWord> modified{{"open", 0, 1}, {"ai", 1, 2}, {"now", 2, 3}};
  std::set<int64_t> replaced;
  std::vector<Rescorer::RescoringResult> replacements;
  auto pairPending = pair, singlePending = single;
  pairPending.candidateID = pairID;
  singlePending.candidateID = singleID;
  const auto output =
      Rescorer::finalizeReplacements({pairPending, singlePending}, modified, replaced, replacements, &collector);
  // Both similarities fall in bucket 18, so the single word wins: only "ai" becomes "Y" and "open"
  // stays.
  EXPECT_EQ(output.text, "open Y now");
  EXPECT_EQ(collector.candidates[0].legacyOutcome, Outcome::supersededByOverlap);
  EXPECT_EQ(collector.candidates[1].legacyOutcome, Outcome::applied);
  EXPECT_EQ(collector.candidates[2].legacyOutcome, Outcome::rejectedByComparison);
  // Word indices 0 and 1 are stored as the half-open range {0, 2}.
  EXPECT_EQ(collector.candidates[0].wordRange, (Rescorer::IndexRange{0, 2}));
}

// Guards the shortcut that skips comparisons: it may save work but must not change a result.
// Anyone who tightens the pruning bound should expect a mistake to show up here as a missing
// candidate.
TEST_F(RescorerTest, SkippingHopelessComparisonsChangesNoCandidateAndNoResult) {
  // The debug mode compares every span with every form; off, spans that cannot reach a
  // term's threshold are not compared. Over made-up vocabularies with near misses,
  // compounds, multi-word terms, aliases and per-term thresholds, both find the same
  // candidates and give the same text.
  const std::vector<std::string> syllables = {"kor", "va", "ne", "zor", "ba", "net",
                                              "li",  "mo", "ra", "tek", "so", "vin"};
  const std::vector<std::string> filler = {"the", "and", "we", "send", "today", "meeting", "a", "plan", "to", "of"};
  // The fixed seed makes a failing trial repeatable; the trial number is printed with each
  // failure.
  std::mt19937 random(7);
  std::size_t candidates = 0, changedTexts = 0;
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<CustomVocabularyTerm> terms;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      std::string name = pick(syllables) + pick(syllables) + (i % 3 == 0 ? pick(syllables) : "");
      if (i % 7 == 0) name += " " + pick(syllables) + pick(syllables);
      names.push_back(name);
      const std::optional<float> threshold =
          i % 5 == 0 ? std::optional<float>(0.6f + 0.1f * static_cast<float>(i % 4)) : std::nullopt;
      terms.push_back(
          term(name,
               i % 4 == 0 ? std::optional<std::vector<std::string>>({pick(syllables) + pick(syllables)}) : std::nullopt,
               threshold));
    }
    std::vector<std::string> spoken, heard;
    // Every third position holds a damaged term name and the rest are filler. "spoken" goes into
    // the frames and "heard" into the text, so the two can disagree as they would after a
    // recognition error.
    for (int w = 0; w < 36; ++w) {
      if (w % 3 != 0) {
        spoken.push_back(pick(filler));
        heard.push_back(spoken.back());
        continue;
      }
      const std::string name = names[random() % names.size()];
      std::string near = name;
      // One to four hits of "x", possibly on the same letter twice or on the space. If the space
      // is gone, the cut below falls in the middle as it does for a one-word name.
      for (std::size_t changes = 1 + random() % 4; changes > 0; --changes) near[random() % near.size()] = 'x';
      const std::size_t cut = near.find(' ') == std::string::npos ? near.size() / 2 : near.find(' ');
      for (const std::string& part : {near.substr(0, cut), near.substr(cut)}) {
        std::string word = part;
        std::erase(word, ' ');
        if (word.empty()) continue;
        spoken.push_back(word);
        heard.push_back(w % 2 == 0 ? word : name.substr(0, 1) + word);  // split, or with a stray letter
      }
    }
    CtcFrames frames = silence(1);
    std::vector<std::pair<int, int>> spans;
    int at = 0;
    for (const std::string& word : spoken) {
      // Each word needs its letters plus the marker, and one blank frame follows. "kor" at 0 fills
      // frames 0 to 3, frame 4 is silent and the next word starts at 5.
      frames.resize(static_cast<std::size_t>(at) + word.size() + 2, silence(1)[0]);
      spell(frames, at, word);
      spans.emplace_back(at, at + static_cast<int>(word.size()));
      at += static_cast<int>(word.size()) + 2;
    }
    std::string text;
    for (const std::string& word : heard) text += (text.empty() ? "" : " ") + word;
    const auto words = timedWords(heard, spans);
    const Rescorer pruning = rescorer(terms);
    // Each run needs its own collector, since records are appended and a shared one would mix both
    // runs.
    auto pruned = collectorFor(text, words), full = collectorFor(text, words);
    const auto output = rescore(pruning, text, words, frames, &pruned);
    const auto expected = rescore(pruning.withDebugMode(true), text, words, frames, &full);
    EXPECT_EQ(output.text, expected.text) << trial;
    candidates += full.candidates.size();
    changedTexts += expected.text != text ? 1 : 0;
    // This has to stop the test on a mismatch, because the loop below indexes both lists with the
    // same counter.
    ASSERT_EQ(pruned.candidates.size(), full.candidates.size()) << trial;
    for (std::size_t i = 0; i < full.candidates.size(); ++i) {
      const auto& a = pruned.candidates[i];
      const auto& b = full.candidates[i];
      EXPECT_EQ(std::tie(a.origin, a.basePhrase, a.canonicalTerm, a.matchedAlias, a.similarity, a.wordRange),
                std::tie(b.origin, b.basePhrase, b.canonicalTerm, b.matchedAlias, b.similarity, b.wordRange))
          << trial << " " << i;
    }
  }
  // Without these floors the test could pass on vocabularies that produce no candidates at all. At
  // least four of the six trials must also change their text.
  EXPECT_GT(candidates, 30u);
  EXPECT_GT(changedTexts, 3u);
}

TEST_F(RescorerTest, WordsUnderAStretchOfTime) {
  const auto words = timedWords({"a", "b", "c", "d"}, {{0, 2}, {3, 5}, {6, 8}, {9, 11}});
  const auto at = [&](double start, double end) { return Rescorer::wordIndices(words, start, end); };
  EXPECT_EQ(at(0.2, 0.5), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(at(0.17, 0.23), (std::vector<int64_t>{1}));  // between a and b: nearer to b's midpoint
  EXPECT_EQ(at(5.0, 6.0), (std::vector<int64_t>{3}));    // after the last word
  // A stretch of zero length yields nothing even though 0.5 lies inside "c"; the nearest-word
  // fallback does not apply to it.
  EXPECT_TRUE(at(0.5, 0.5).empty());
  EXPECT_TRUE(Rescorer::wordIndices({}, 0, 1).empty());
}

// Tokens are joined into words at the boundary markers. Each token lasts 0.1 s and its position is
// its index, so times and token ranges can be read off the list.
TEST_F(RescorerTest, WordTimingsFromRecognizerTokens) {
  const auto words = [](std::vector<std::string> texts) {
    std::vector<TokenTiming> tokens;
    for (size_t i = 0; i < texts.size(); ++i)
      tokens.push_back({texts[i], static_cast<int>(i), i * 0.1, i * 0.1 + 0.1, 1});
    return Rescorer::buildWordTimings(tokens);
  };
  // The blank in the middle is left out of the word but breaks its run of tokens: 0, 1, 3 and 4
  // cannot be written as one range, so there is none. The end time still comes from the last
  // token, 0.4 + 0.1.
  const auto broken = words({"\u2581vo", "cab", "<blank>", "ul", "ary"});
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].word, "vocabulary");
  EXPECT_EQ(broken[0].tokenRange, std::nullopt);
  EXPECT_DOUBLE_EQ(broken[0].endTime, 0.5);
  EXPECT_EQ(words({"\u2581vo", "cab", "ul", "ary"})[0].tokenRange, (Rescorer::IndexRange{0, 4}));
  const auto two = words({" hello", "\u2581world"});
  EXPECT_EQ(two, (std::vector<Rescorer::WordTiming>{{"hello", 0, 0.1, Rescorer::IndexRange{0, 1}},
                                                    {"world", 0.1, 0.2, Rescorer::IndexRange{1, 2}}}));
  // A lone marker starts nothing: the word begins at the next token.
  const auto lone = words({"\u2581", "abc"});
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0].tokenRange, (Rescorer::IndexRange{1, 2}));
  EXPECT_TRUE(words({"<pad>", ""}).empty());
}

// The names are exact and case-sensitive in both directions; an unknown one gives an empty
// optional and not a default value.
TEST(RescorerRecordsTest, RawValues) {
  EXPECT_EQ(rawValue(Origin::termCentricMultiWord), "termCentricMultiWord");
  EXPECT_EQ(candidateOrigin("spotterRescue"), Origin::spotterRescue);
  EXPECT_EQ(candidateOrigin("SpotterRescue"), std::nullopt);
  EXPECT_EQ(legacyApplicationOutcome("supersededByOverlap"), Outcome::supersededByOverlap);
  EXPECT_EQ(rawValue(Outcome::unavailableEvidence), "unavailableEvidence");
}
