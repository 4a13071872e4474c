// The two rescoring modes (term by term, and word by word), spotter rescue, and what
// happens to accepted candidates: evidence, arbitration between overlapping ones, and
// the rewritten transcript.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

using Rescorer = VocabularyRescorer;

// The smallest similarity a multi-word span or a compound must reach.
constexpr float multiWordFloor = 0.55f;
// A compound is tried only when no single word of it already looks like the term.
constexpr float compoundBlockingSimilarity = 0.9f;
constexpr float spotterRescueMinScore = -10.0f;
constexpr std::size_t spotterRescueMaxTerms = 10;

std::string joinedWords(const std::vector<Rescorer::WordTiming>& words, std::int64_t first, std::int64_t count) {
  std::string text;
  for (std::int64_t i = first; i < first + count; ++i) {
    if (i > first) text += ' ';
    text += words[static_cast<std::size_t>(i)].word;
  }
  return text;
}

std::vector<std::int64_t> spanIndices(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> indices(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = first + i;
  return indices;
}

const std::vector<int>* tokensOf(const CustomVocabularyTerm& term) {
  const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
  return tokens && !tokens->empty() ? &*tokens : nullptr;
}

// The form most similar to a text (the first on ties); a form at similarity 0 is never best.
struct BestForm {
  float similarity = 0;
  const Rescorer::NormalizedForm* form = nullptr;
  std::optional<std::string> alias() const { return form ? form->matchedAlias : std::nullopt; }
};

struct PreparedForm {
  const Rescorer::NormalizedForm* form;
  SimilarityText text;
};

BestForm bestForm(const SimilarityText& text, const std::vector<PreparedForm>& forms) {
  BestForm best;
  for (const PreparedForm& candidate : forms) {
    const float similarity = text.similarity(candidate.text);
    if (similarity > best.similarity) best = {similarity, candidate.form};
  }
  return best;
}

std::vector<PreparedForm> prepared(const std::vector<Rescorer::NormalizedForm>& forms, bool multiWord) {
  std::vector<PreparedForm> result;
  for (const Rescorer::NormalizedForm& form : forms) {
    if ((form.wordCount > 1) == multiWord) result.push_back({&form, SimilarityText(form.normalized)});
  }
  return result;
}

bool containsForm(const std::vector<Rescorer::NormalizedForm>& forms, const std::string& normalized) {
  return std::any_of(forms.begin(), forms.end(),
                     [&](const Rescorer::NormalizedForm& form) { return form.normalized == normalized; });
}

Rescorer::CTCMatchCandidate makeCandidate(Rescorer::CandidateOrigin origin,
                                          const std::vector<Rescorer::WordTiming>& words, std::int64_t first,
                                          std::int64_t count, const CustomVocabularyTerm& term,
                                          std::optional<std::string> alias, const std::vector<int>& tokens,
                                          float similarity) {
  std::vector<std::int64_t> indices = spanIndices(first, count);
  std::optional<Rescorer::IndexRange> range = Rescorer::tokenRange(indices, words);
  return {origin,
          joinedWords(words, first, count),
          term.text,
          std::move(alias),
          tokens,
          similarity,
          count,
          std::move(indices),
          range,
          words[static_cast<std::size_t>(first)].startTime,
          words[static_cast<std::size_t>(first + count - 1)].endTime};
}

}  // namespace

void VocabularyRescorer::evaluateAndCollect(const CTCMatchCandidate& candidate, const CtcFrames& logProbs,
                                            double frameDuration, float cbw, double marginSeconds,
                                            std::vector<PendingReplacement>& pendingReplacements,
                                            CandidateEvidenceCollector* candidateEvidence) const {
  CTCMatchResult result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
  const std::optional<std::int64_t> id = recordCandidateEvidence(candidate, result, candidateEvidence);
  if (result.shouldReplace) pendingReplacements.push_back({id, candidate, std::move(result), candidate.similarity});
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
  if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
  const auto wordCount = static_cast<std::int64_t>(wordTimings.size());
  std::vector<ModifiedWord> modifiedWords;
  std::vector<std::string> normalizedWords;
  std::vector<SimilarityText> wordTexts;
  for (const WordTiming& word : wordTimings) {
    modifiedWords.push_back({word.word, word.startTime, word.endTime});
    normalizedWords.push_back(normalizeForSimilarity(word.word));
    wordTexts.emplace_back(normalizedWords.back());
  }
  std::vector<PendingReplacement> pending;

  for (std::size_t termIndex = 0; termIndex < vocabulary_.terms.size(); ++termIndex) {
    const CustomVocabularyTerm& term = vocabulary_.terms[termIndex];
    const int termLength = StringUtils::characterCount(term.text);
    if (termLength < vocabulary_.minTermLength) continue;
    const std::vector<int>* tokens = tokensOf(term);
    if (!tokens) continue;
    const std::vector<NormalizedForm>& forms = formsOf(termIndex);
    if (forms.empty()) continue;
    const std::string canonical = normalizeForSimilarity(term.text);
    const std::vector<PreparedForm> multiForms = prepared(forms, true);
    const std::vector<PreparedForm> singleForms = prepared(forms, false);
    const float termThreshold = term.minSimilarity.value_or(minSimilarity);
    const auto belongsToAnotherTerm = [&](const std::string& normalized) {
      return vocabularyNormalizedSet_.contains(normalized) && !containsForm(forms, normalized);
    };

    if (!multiForms.empty()) {
      std::int64_t fewest = std::numeric_limits<std::int64_t>::max(), most = 0;
      for (const PreparedForm& form : multiForms) {
        fewest = std::min(fewest, form.form->wordCount);
        most = std::max(most, form.form->wordCount);
      }
      const std::int64_t shortest = std::max<std::int64_t>(2, fewest);
      const std::int64_t longest = std::min({most + 1, std::int64_t{4}, wordCount});
      const float threshold = std::max(termThreshold, multiWordFloor);
      for (std::int64_t length = shortest; length <= longest; ++length) {
        for (std::int64_t start = 0; start + length <= wordCount; ++start) {
          const std::string phrase = normalizeForSimilarity(joinedWords(wordTimings, start, length));
          if (phrase.empty()) continue;
          const BestForm best = bestForm(SimilarityText(phrase), multiForms);
          if (phrase == canonical || belongsToAnotherTerm(phrase) || best.similarity < threshold) continue;
          evaluateAndCollect(makeCandidate(CandidateOrigin::termCentricMultiWord, wordTimings, start, length, term,
                                           best.alias(), *tokens, best.similarity),
                             logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
        }
      }
    }

    if (singleForms.empty()) continue;
    const auto nearlyTheTerm = [&](const SimilarityText& word) {
      return std::any_of(singleForms.begin(), singleForms.end(), [&](const PreparedForm& form) {
        return word.similarity(form.text) >= compoundBlockingSimilarity;
      });
    };
    for (std::int64_t position = 0; position < wordCount; ++position) {
      const auto p = static_cast<std::size_t>(position);
      const std::string& word = normalizedWords[p];
      if (word.empty() || word == canonical || belongsToAnotherTerm(word)) continue;
      BestForm best = bestForm(wordTexts[p], singleForms);
      std::int64_t spanLength = 1;
      const bool hasNext = p + 1 < normalizedWords.size() && !normalizedWords[p + 1].empty();
      const bool hasAfter = hasNext && p + 2 < normalizedWords.size() && !normalizedWords[p + 2].empty();
      const auto tryCompound = [&](const std::string& compound, std::int64_t length) {
        const BestForm found = bestForm(SimilarityText(compound), singleForms);
        if (found.similarity > best.similarity) {
          best = found;
          spanLength = length;
        }
      };
      if (hasNext && termLength >= 4 && !nearlyTheTerm(wordTexts[p + 1])) {
        tryCompound(word + normalizedWords[p + 1], 2);
      }
      if (hasAfter && termLength > 7 && !nearlyTheTerm(wordTexts[p + 1]) && !nearlyTheTerm(wordTexts[p + 2])) {
        tryCompound(word + normalizedWords[p + 1] + normalizedWords[p + 2], 3);
      }
      float threshold = termThreshold;
      if (spanLength == 1) {
        threshold = checkLengthRatioRules(word, term.text, best.similarity, termThreshold);
        if (isStopword(word)) continue;
      } else {
        threshold = std::max(termThreshold, multiWordFloor);
        for (std::int64_t i = 0; i < spanLength; ++i) {
          if (isMultiWordStopword(normalizedWords[p + static_cast<std::size_t>(i)])) {
            threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
          }
        }
      }
      if (best.similarity < threshold) continue;
      evaluateAndCollect(makeCandidate(CandidateOrigin::termCentricSingleWord, wordTimings, position, spanLength, term,
                                       best.alias(), *tokens, best.similarity),
                         logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
    }
  }

  if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= spotterRescueMaxTerms) {
    collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, pending,
                                     candidateEvidence);
  }
  std::set<std::int64_t> replacedIndices;
  std::vector<RescoringResult> replacements;
  return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements, candidateEvidence);
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const CtcFrames& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          CandidateEvidenceCollector* candidateEvidence) const {
  std::vector<KeywordDetection> detections =
      spotter_.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, spotterRescueMinScore).detections;
  std::stable_sort(detections.begin(), detections.end(),
                   [](const KeywordDetection& a, const KeywordDetection& b) { return a.score > b.score; });
  std::set<std::string> spanKeys;
  for (const KeywordDetection& detection : detections) {
    const CustomVocabularyTerm& term = detection.term;
    if (StringUtils::characterCount(term.text) < vocabulary_.minTermLength) continue;
    const std::vector<std::int64_t> span = wordIndices(wordTimings, detection.startTime, detection.endTime);
    if (span.empty() || span.size() > 4) continue;
    // The key is taken before the checks below: a skipped detection still blocks the
    // weaker detections of the same term on the same span.
    const std::string key =
        term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
    if (!spanKeys.insert(key).second) continue;

    const auto first = span.front();
    const auto count = static_cast<std::int64_t>(span.size());
    const std::string phrase = normalizeForSimilarity(joinedWords(wordTimings, first, count));
    const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
    if (vocabularyNormalizedSet_.contains(phrase) || containsForm(forms, phrase) ||
        phrase == normalizeForSimilarity(term.text)) {
      continue;
    }
    const std::vector<int>* tokens = tokensOf(term);
    if (!tokens) continue;
    std::int64_t stopwords = 0;
    for (std::int64_t index : span) {
      if (isStopword(normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word))) ++stopwords;
    }
    if (stopwords == count) continue;

    std::vector<PreparedForm> allForms;
    for (const NormalizedForm& form : forms) allForms.push_back({&form, SimilarityText(form.normalized)});
    const BestForm best = bestForm(SimilarityText(phrase), allForms);
    const float floor =
        std::max(count == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity,
                 term.minSimilarity.value_or(0.0f));
    if (best.similarity < floor) continue;
    evaluateAndCollect(makeCandidate(CandidateOrigin::spotterRescue, wordTimings, first, count, term, best.alias(),
                                     *tokens, best.similarity),
                       logProbs, frameDuration, cbw, marginSeconds, pendingReplacements, candidateEvidence);
  }
}

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                          double end) {
  if (wordTimings.empty() || !(start < end)) return {};
  std::vector<std::int64_t> collected;
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    if (wordTimings[i].endTime < start) continue;
    if (wordTimings[i].startTime > end) break;
    collected.push_back(static_cast<std::int64_t>(i));
  }
  if (!collected.empty()) {
    std::size_t run = 1;
    while (run < collected.size() && collected[run] == collected[run - 1] + 1) ++run;
    collected.resize(run);
    return collected;
  }
  const double middle = (start + end) / 2;
  std::size_t nearest = 0;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < wordTimings.size(); ++i) {
    const double distance = std::abs((wordTimings[i].startTime + wordTimings[i].endTime) / 2 - middle);
    if (distance < nearestDistance) {
      nearest = i;
      nearestDistance = distance;
    }
  }
  return {static_cast<std::int64_t>(nearest)};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
  if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
  std::vector<ModifiedWord> modifiedWords;
  std::vector<std::string> normalizedWords;
  for (const WordTiming& word : wordTimings) {
    modifiedWords.push_back({word.word, word.startTime, word.endTime});
    normalizedWords.push_back(normalizeForSimilarity(word.word));
  }
  float searchFloor = minSimilarity;
  for (const CustomVocabularyTerm& term : vocabulary_.terms) {
    searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));
  }
  std::vector<PendingReplacement> pending;

  for (std::size_t p = 0; p < normalizedWords.size(); ++p) {
    const std::string& word = normalizedWords[p];
    if (word.empty()) continue;
    std::vector<std::string> adjacent;
    for (std::size_t next = p + 1; next < normalizedWords.size() && next <= p + 3; ++next) {
      if (normalizedWords[next].empty()) break;
      adjacent.push_back(normalizedWords[next]);
    }
    for (const CandidateMatch& match : findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor)) {
      const CustomVocabularyTerm& term = match.term;
      const std::vector<int>* tokens = tokensOf(term);
      if (StringUtils::characterCount(term.text) < vocabulary_.minTermLength || !tokens) continue;
      const auto length = static_cast<std::size_t>(match.spanLength);
      std::string spanNormalized = word;
      for (std::size_t i = 1; i < length; ++i) spanNormalized += " " + normalizedWords[p + i];
      if (spanNormalized == normalizeForSimilarity(term.text)) continue;
      const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
      if (vocabularyNormalizedSet_.contains(spanNormalized) && !containsForm(forms, spanNormalized)) continue;
      float threshold = term.minSimilarity.value_or(minSimilarity);
      if (length == 1) {
        threshold = checkLengthRatioRules(word, term.text, match.similarity, threshold);
        if (isStopword(word)) continue;
      } else {
        threshold = std::max(threshold, multiWordFloor);
        for (std::size_t i = 0; i < length; ++i) {
          if (isMultiWordStopword(normalizedWords[p + i])) {
            threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
          }
        }
      }
      if (match.similarity < threshold) continue;
      evaluateAndCollect(makeCandidate(CandidateOrigin::wordCentric, wordTimings, static_cast<std::int64_t>(p),
                                       match.spanLength, term, std::nullopt, *tokens, match.similarity),
                         logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
    }
  }
  std::set<std::int64_t> replacedIndices;
  std::vector<RescoringResult> replacements;
  return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements, candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcFrames& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
  const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
  if (useBKTree_) {
    return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, nullptr);
  }
  return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                              minSimilarity, nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcFrames& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
  CandidateEvidenceCollector collector{transcript, {}, {}, {}};
  for (const WordTiming& word : words) collector.baseWords.push_back(word.word);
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

std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(
    const std::vector<std::int64_t>& indices, const std::vector<WordTiming>& wordTimings) {
  const auto count = static_cast<std::int64_t>(wordTimings.size());
  const auto inRange = [&](std::int64_t index) { return index >= 0 && index < count; };
  if (indices.empty() || !inRange(indices.front())) return std::nullopt;
  std::optional<IndexRange> range = wordTimings[static_cast<std::size_t>(indices.front())].tokenRange;
  if (!range) return std::nullopt;
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::int64_t index = indices[i];
    if (!inRange(index) || index != indices[i - 1] + 1) return std::nullopt;
    const std::optional<IndexRange>& next = wordTimings[static_cast<std::size_t>(index)].tokenRange;
    if (!next || next->lowerBound != range->upperBound) return std::nullopt;
    range->upperBound = next->upperBound;
  }
  return range;
}

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                                        const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* candidateEvidence) {
  if (!candidateEvidence) return std::nullopt;
  CandidateEvidenceCollector& collector = *candidateEvidence;
  const auto id = static_cast<std::int64_t>(collector.candidates.size());

  IndexRange wordRange{0, 0};
  const std::vector<std::int64_t>& indices = candidate.spanIndices;
  if (!indices.empty()) {
    bool consecutive = true;
    for (std::size_t i = 1; i < indices.size(); ++i) consecutive = consecutive && indices[i] == indices[i - 1] + 1;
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
    if (allAligned) {
      const IndexRange candidateRange{first->lowerBound, last->upperBound};
      const std::optional<std::string> text = substring(collector.baseText, candidateRange);
      if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) {
        textRange = candidateRange;
      }
    }
  }

  const auto finite = [](std::optional<float> value) { return value && std::isfinite(*value) ? value : std::nullopt; };
  const auto finiteTime = [](double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; };
  const std::optional<float> rawVocabulary = finite(result.rawVocabularyCTCScore);
  const std::optional<float> rawOriginal = finite(result.rawOriginalCTCScore);
  const std::optional<float> boost = finite(result.effectiveBoost);
  const bool passed = result.comparisonWasPerformed && result.shouldReplace;
  const LegacyApplicationOutcome outcome = !result.comparisonWasPerformed
                                               ? LegacyApplicationOutcome::unavailableEvidence
                                           : passed ? LegacyApplicationOutcome::applied
                                                    : LegacyApplicationOutcome::rejectedByComparison;
  const bool anyAbsent = !rawVocabulary || !rawOriginal || !boost;
  collector.candidates.push_back(
      {id, candidate.origin, candidate.originalPhrase, candidate.vocabTerm, candidate.matchedAlias,
       candidate.similarity, rawVocabulary, rawOriginal, boost, wordRange, candidate.tokenRange, textRange,
       finiteTime(candidate.spanStartTime), finiteTime(candidate.spanEndTime), passed, outcome,
       anyAbsent ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed) : result.reason});
  return id;
}

VocabularyRescorer::PendingReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    std::vector<PendingReplacement> pending, std::set<std::int64_t> occupiedIndices) {
  const auto bucket = [](float similarity) { return std::round(similarity / 0.05f); };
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
    occupiedIndices.insert(indices.begin(), indices.end());
    arbitration.accepted.push_back(std::move(entry));
  }
  return arbitration;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
  for (CandidateEvidence& record : candidates) {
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
  PendingReplacementArbitration arbitration =
      arbitratePendingReplacements(std::move(pendingReplacements), replacedIndices);
  std::set<std::int64_t> applied;
  for (const PendingReplacement& entry : arbitration.accepted) {
    const auto& indices = entry.candidate.spanIndices;
    if (!indices.empty()) {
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
    if (word.word.empty()) continue;
    if (!text.empty()) text += ' ';
    text += word.word;
  }
  return {std::move(text), replacements, !replacements.empty()};
}

}  // namespace corvane
