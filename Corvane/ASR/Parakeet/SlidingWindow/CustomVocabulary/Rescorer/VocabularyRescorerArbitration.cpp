// What happens to the candidates that passed the CTC comparison: their evidence
// records, the arbitration between overlapping ones, and the rewritten transcript.
#include <algorithm>
#include <cmath>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace corvane {

// Turns scored candidates into a rewritten transcript. recordCandidateEvidence stores a record for
// a candidate and returns an id that travels with its pending replacement. finalizeReplacements
// then hands the pending replacements to arbitratePendingReplacements, writes the accepted ones
// into the word list and joins that list into text. Last, reconcileLegacyOutcomes goes back over
// the records, so evidence has to be recorded before replacements are finalized. Separately from
// that path, tokenRange maps a run of word indices to the tokens beneath it.
std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(
    const std::vector<std::int64_t>& indices, const std::vector<WordTiming>& wordTimings) {
  const auto count = static_cast<std::int64_t>(wordTimings.size());
  const auto inRange = [&](std::int64_t index) { return index >= 0 && index < count; };
  if (indices.empty() || !inRange(indices.front())) return std::nullopt;
  // A copy of the first word's range that grows word by word. Bounds are half-open, so words
  // covering [3,5) and [5,8) give [3,8).
  std::optional<IndexRange> range = wordTimings[static_cast<std::size_t>(indices.front())].tokenRange;
  if (!range) return std::nullopt;
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::int64_t index = indices[i];
    if (!inRange(index) || index != indices[i - 1] + 1) return std::nullopt;
    const std::optional<IndexRange>& next = wordTimings[static_cast<std::size_t>(index)].tokenRange;
    // Token ranges must touch. After [3,5), a word at [6,8) yields no range at all, because a
    // merged range would take in token 5, which belongs to neither word.
    if (!next || next->lowerBound != range->upperBound) return std::nullopt;
    range->upperBound = next->upperBound;
  }
  return range;
}

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                        const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* candidateEvidence) {
  // Without a collector there is no id either, and the empty id makes the later steps skip their
  // bookkeeping for this candidate.
  if (!candidateEvidence) return std::nullopt;
  CandidateEvidenceCollector& collector = *candidateEvidence;
  // The id is the record's position at the time it is appended, so ids stay unique only as long as
  // records are appended and not removed.
  const auto id = static_cast<std::int64_t>(collector.candidates.size());

  IndexRange wordRange{0, 0};
  const std::vector<std::int64_t>& indices = candidate.spanIndices;
  if (!indices.empty()) {
    bool consecutive = true;
    for (std::size_t i = 1; i < indices.size(); ++i) consecutive = consecutive && indices[i] == indices[i - 1] + 1;
    // Indices 4, 5, 6 become [4,7). A span with a gap keeps {0, 0}, which also turns off the text
    // lookup below.
    if (consecutive) wordRange = {indices.front(), indices.back() + 1};
  }

  std::optional<IndexRange> textRange;
  if (!wordRange.isEmpty() && wordRange.upperBound <= static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size())) {
    const auto& first = collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.lowerBound)];
    const auto& last = collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.upperBound - 1)];
    bool allAligned = true;
    for (std::int64_t i = wordRange.lowerBound; i < wordRange.upperBound; ++i) {
      allAligned = allAligned && collector.baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
    }
    // first and last are dereferenced only after this check. Both lie inside the range just
    // scanned, so both are known to hold a value.
    if (allAligned) {
      const IndexRange candidateRange{first->lowerBound, last->upperBound};
      const std::optional<std::string> text = substring(collector.baseText, candidateRange);
      // Comparing normalized forms lets case and surrounding punctuation differ. If the words
      // still disagree, the record goes out without a text range instead of pointing at the wrong
      // text.
      if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) {
        textRange = candidateRange;
      }
    }
  }

  // Infinite and NaN values are stored as absent, so the record's optional scores and times hold
  // finite numbers or nothing.
  const auto finite = [](std::optional<float> value) { return value && std::isfinite(*value) ? value : std::nullopt; };
  const auto finiteTime = [](double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; };
  const std::optional<float> rawVocabulary = finite(result.rawVocabularyCTCScore);
  const std::optional<float> rawOriginal = finite(result.rawOriginalCTCScore);
  const std::optional<float> boost = finite(result.effectiveBoost);
  const bool passed = result.comparisonWasPerformed && result.shouldReplace;
  // Provisional for candidates that passed: they are recorded as applied here, and
  // reconcileLegacyOutcomes settles the outcome once overlaps are known.
  const LegacyApplicationOutcome outcome = !result.comparisonWasPerformed
                                               ? LegacyApplicationOutcome::unavailableEvidence
                                           : passed ? LegacyApplicationOutcome::applied
                                                    : LegacyApplicationOutcome::rejectedByComparison;
  // If a score is absent, the reason text may quote a number that the record itself does not
  // carry, so it goes through nonNumericComparisonReason first.
  const bool anyAbsent = !rawVocabulary || !rawOriginal || !boost;
  collector.candidates.push_back(
      {id, candidate.origin, candidate.originalPhrase, candidate.vocabTerm, candidate.matchedAlias,
       candidate.similarity, rawVocabulary, rawOriginal, boost, wordRange, candidate.tokenRange, textRange,
       finiteTime(candidate.spanStartTime), finiteTime(candidate.spanEndTime), passed, outcome,
       anyAbsent ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed) : result.reason});
  return id;
}

// Greedy selection: candidates are ranked, then each is taken if none of its words is occupied
// yet. Both arguments are copies that this method changes freely, so the caller's index set stays
// as it was.
VocabularyRescorer::PendingReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    std::vector<PendingReplacement> pending, std::set<std::int64_t> occupiedIndices) {
  // Similarities are compared in steps of 0.05, so near-equal ones count as tied. 0.83 and 0.86
  // both round to step 17, and the shorter span wins despite its lower similarity; 0.88 rounds to
  // 18 and beats both. Rounding to fixed steps also keeps the ordering transitive, which a plain
  // "closer than 0.05" test would not.
  const auto bucket = [](float similarity) { return std::round(similarity / 0.05f); };
  // Stable, so candidates equal on all three keys keep the order in which they were found, and the
  // earlier one claims the shared words.
  std::stable_sort(pending.begin(), pending.end(), [&](const PendingReplacement& a, const PendingReplacement& b) {
    const float bucketA = bucket(a.similarity), bucketB = bucket(b.similarity);
    if (bucketA != bucketB) return bucketA > bucketB;
    if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
    return a.similarity > b.similarity;
  });
  PendingReplacementArbitration arbitration;
  for (PendingReplacement& entry : pending) {
    const auto& indices = entry.candidate.spanIndices;
    const bool overlaps = std::any_of(indices.begin(), indices.end(),
                                      [&](std::int64_t index) { return occupiedIndices.contains(index); });
    if (overlaps) {
      if (entry.candidateID) arbitration.supersededCandidateIDs.insert(*entry.candidateID);
      continue;
    }
    // Must come before the move below: indices refers into entry, and moving entry away would
    // leave nothing dependable to insert.
    occupiedIndices.insert(indices.begin(), indices.end());
    arbitration.accepted.push_back(std::move(entry));
  }
  return arbitration;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
  for (CandidateEvidence& record : candidates) {
    // Records that failed or lacked a comparison keep the outcome they were given when recorded.
    if (!record.comparisonPassed) continue;
    record.legacyOutcome = appliedCandidateIDs.contains(record.candidateID)
                               ? LegacyApplicationOutcome::applied
                               : LegacyApplicationOutcome::supersededByOverlap;
  }
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    std::vector<PendingReplacement> pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<std::int64_t>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* candidateEvidence) {
  // Words already in replacedIndices count as occupied. Arbitration works on a copy, so the
  // accepted indices are added to the caller's set in the loop below.
  PendingReplacementArbitration arbitration =
      arbitratePendingReplacements(std::move(pendingReplacements), replacedIndices);
  std::set<std::int64_t> applied;
  for (const PendingReplacement& entry : arbitration.accepted) {
    const auto& indices = entry.candidate.spanIndices;
    if (!indices.empty()) {
      // The first word takes the whole replacement and the others are blanked, not erased, so that
      // the indices of later entries still point at the right words. For span 2, 3 and replacement
      // "foo bar", word 2 becomes "foo bar" and word 3 becomes empty.
      modifiedWords[static_cast<std::size_t>(indices.front())].word = entry.result.replacement;
      for (std::size_t i = 1; i < indices.size(); ++i) modifiedWords[static_cast<std::size_t>(indices[i])].word.clear();
      replacedIndices.insert(indices.begin(), indices.end());
      replacements.push_back({entry.candidate.originalPhrase, entry.result.originalScore, entry.result.replacement,
                              entry.result.boostedVocabScore, true, entry.result.reason});
    }
    if (entry.candidateID) applied.insert(*entry.candidateID);
  }
  if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);
  std::string text;
  for (const ModifiedWord& word : modifiedWords) {
    // Skipping blanked words before the separator is added prevents double spaces where a span was
    // merged.
    if (word.word.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word.word;
  }
  return {std::move(text), replacements, !replacements.empty()};
}

}  // namespace corvane
