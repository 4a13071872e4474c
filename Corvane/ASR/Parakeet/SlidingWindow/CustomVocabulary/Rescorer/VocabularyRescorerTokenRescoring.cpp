// The two rescoring modes, term by term and word by word: find the candidate spans,
// score each against the CTC frames, and hand the accepted ones to arbitration.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerCandidateSearch.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace corvane {

namespace {

// Spotter rescue runs only for small vocabularies.
constexpr std::size_t spotterRescueMaxTerms = 10;

}  // namespace

// The part both modes share. The search callback proposes candidates and evaluate scores them on
// the spot, but no word changes until the search has ended, because arbitration has to see all the
// passing candidates to rank them.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreCandidates(
    const std::vector<WordTiming>& wordTimings, const CtcFrames& logProbs, const RescoringOptions& options,
    CandidateEvidenceCollector* candidateEvidence,
    const std::function<void(const RescorerCandidateSearch&, const RescorerCandidateSearch::Evaluate&)>& search) const {
  std::vector<PendingReplacement> pending;
  // The returned bool tells the search that the candidate beat the original, not that it will be
  // applied; it can still lose to an overlapping one.
  const auto evaluate = [&](const CTCMatchCandidate& candidate) {
    CTCMatchResult result =
        evaluateCTCMatch(candidate, logProbs, options.frameDuration, options.cbw, options.marginSeconds);
    // Recorded before the rejection check so that rejected candidates leave evidence too, and
    // before result is moved into the pending list.
    const std::optional<std::int64_t> id = recordCandidateEvidence(candidate, result, candidateEvidence);
    if (!result.shouldReplace) return false;
    pending.push_back({id, candidate, std::move(result), candidate.similarity});
    return true;
  };
  // evaluate holds references to locals of this method, so the search may use it only during this
  // call.
  search(RescorerCandidateSearch(*this, wordTimings), evaluate);
  std::vector<ModifiedWord> modifiedWords;
  modifiedWords.reserve(wordTimings.size());
  // One entry per word, in the same order, since the candidates' span indices are used directly as
  // positions in this list.
  for (const WordTiming& word : wordTimings) modifiedWords.push_back({word.word, word.startTime, word.endTime});
  std::set<std::int64_t> replacedIndices;
  std::vector<RescoringResult> replacements;
  RescoreOutput output =
      finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements, candidateEvidence);
  diagnostics().finished(output.text, output.replacements.size());
  return output;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
  // With nothing to compare, the transcript comes back exactly as given. Past this point the text
  // is rebuilt from the words joined by single spaces, so its spacing can differ from the
  // transcript even if no word was replaced.
  if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
  const RescoringOptions options{frameDuration, cbw, marginSeconds, minSimilarity};
  diagnostics().termCentricHeader(
      {wordTimings.size(), logProbs.size(), frameDuration, cbw, marginSeconds, minSimilarity});
  // The limit is inclusive: 10 terms still run the rescue, 11 do not.
  const bool rescue = config_.spotterRescueEnabled && vocabulary_.terms.size() <= spotterRescueMaxTerms;
  return rescoreCandidates(
      wordTimings, logProbs, options, candidateEvidence,
      [&](const RescorerCandidateSearch& search, const RescorerCandidateSearch::Evaluate& evaluate) {
        search.termCentric(minSimilarity, evaluate);
        // Runs second, so when a rescued candidate ties with a term-centric one on every ranking
        // key, the stable sort in arbitration favours the term-centric one.
        if (rescue) search.spotterAnchored(logProbs, frameDuration, evaluate);
      });
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
  if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
  const RescoringOptions options{frameDuration, cbw, marginSeconds, minSimilarity};
  diagnostics().wordCentricHeader(
      {wordTimings.size(), logProbs.size(), frameDuration, cbw, marginSeconds, minSimilarity}, vocabulary_.terms.size(),
      useBKTree_);
  // Unlike the term-centric mode, this one has a single search pass and no spotter rescue.
  return rescoreCandidates(
      wordTimings, logProbs, options, candidateEvidence,
      [&](const RescorerCandidateSearch& search, const RescorerCandidateSearch::Evaluate& evaluate) {
        search.wordCentric(minSimilarity, evaluate);
      });
}

// Finds the words that a time window touches, as one unbroken run of indices. If the window
// touches none, it falls back to the single word whose middle is closest, so a valid window over a
// non-empty list gives at least one index.
std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                          double end) {
  // Written as a negation so that NaN bounds are rejected along with empty and reversed windows.
  if (wordTimings.empty() || !(start < end)) return {};
  std::vector<std::int64_t> collected;
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    // Touching counts as overlap at both ends. For the window 1.0 to 2.0, words at 0.4-1.0,
    // 1.1-1.5 and 2.0-2.3 are kept, and one at 2.4-2.8 ends the scan.
    if (wordTimings[i].endTime < start) continue;
    // Stopping here relies on the words being sorted by start time; in an unsorted list, later
    // matches would be missed.
    if (wordTimings[i].startTime > end) break;
    collected.push_back(static_cast<std::int64_t>(i));
  }
  if (!collected.empty()) {
    // Keeps only the first run of consecutive indices, so 0, 1, 3 becomes 0, 1. tokenRange and
    // recordCandidateEvidence give no range for a span with gaps.
    std::size_t run = 1;
    while (run < collected.size() && collected[run] == collected[run - 1] + 1) ++run;
    collected.resize(run);
    return collected;
  }
  // Reached when the window falls between words. For 2.0 to 2.4 the middle is 2.2; a word at
  // 1.0-1.8 is 0.8 away and one at 2.6-3.0 is 0.6 away, so the second is chosen.
  const double middle = (start + end) / 2;
  std::size_t nearest = 0;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    const double distance = std::abs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - middle);
    // Strict, so of two equally distant words the earlier one is returned.
    if (distance < nearestDistance) {
      nearest = i;
      nearestDistance = distance;
    }
  }
  return {static_cast<std::int64_t>(nearest)};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcFrames& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
  const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
  // The mode follows from whether the BK-tree is in use, and ctcTokenEvaluateCandidates makes the
  // same choice. Keep the two in step, or the evidence will describe a different search from the
  // one that rewrites text.
  if (useBKTree_) {
    return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, nullptr);
  }
  return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                              minSimilarity, nullptr);
}

// Runs the same rescoring as ctcTokenRescore but with a collector attached, and drops the
// rewritten text. The caller gets the untouched transcript, its words and the candidate records.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
  CandidateEvidenceCollector collector{transcript, {}, {}, {}};
  for (const WordTiming& word : words) collector.baseWords.push_back(word.word);
  // Has to be filled before rescoring starts, because recordCandidateEvidence reads these ranges
  // while candidates are being scored. There is one entry per base word, empty where a word could
  // not be placed.
  collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
  if (useBKTree_) {
    rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                         &collector);
  } else {
    rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                         &collector);
  }
  return {std::move(collector.baseText), std::move(collector.baseWords), std::move(collector.candidates)};
}

}  // namespace corvane
