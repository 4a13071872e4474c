#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/CtcFrames.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerDiagnostics.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringOptions.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

class RescorerCandidateSearch;

// True when a token text starts a word: it begins with "▁" (U+2581) or a space.
bool isWordBoundary(std::string_view text);
// The text without that one leading marker.
std::string stripWordBoundaryPrefix(std::string_view text);

// Corrects a finished transcript against a user vocabulary with the CTC
// log-probabilities of the same audio: spans of recognized words spelled like a term
// (or one of its aliases) become candidates, and a candidate is accepted when the
// term's CTC tokens, boosted, score better over the span's frames than the recognized
// words' own tokens. Accepted candidates are arbitrated (no two overlap) and written
// into the text. An immutable value; rescoring never throws and never runs a model.
class VocabularyRescorer {
 public:
  // A half-open range of indices.
  struct IndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    bool isEmpty() const { return upperBound <= lowerBound; }
    bool operator==(const IndexRange&) const = default;
  };

  struct Config {
    bool useAdaptiveThresholds;
    int referenceTokenCount;
    std::int64_t shortTermCbwTaperPivot;
    float shortTermCbwTaperExponent;
    float spotterRescueMinSimilarity;
    float spotterRescueMultiWordMinSimilarity;
    bool spotterRescueEnabled;

    // Read from the environment once, on first use (taper pivot and exponent, both
    // rescue floors, the rescue switch).
    static const Config& default_();
    // The boost for a term of `tokenCount` tokens: shrunk below the taper pivot (when
    // it is 2 or more), grown logarithmically above the reference count.
    float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    bool operator==(const Config&) const = default;
  };

  struct RescoringResult {
    std::string originalWord;
    float originalScore;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace;
    std::string reason;
  };

  struct RescoreOutput {
    std::string text;  // non-empty words joined by single spaces
    std::vector<RescoringResult> replacements;
    bool wasModified;
  };

  enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
  enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

  struct CandidateEvidence {
    std::int64_t candidateID;
    CandidateOrigin origin;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    IndexRange wordRange;
    std::optional<IndexRange> tokenRange;
    std::optional<IndexRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed;
    LegacyApplicationOutcome legacyOutcome;
    std::string reason;
    bool operator==(const CandidateEvidence&) const = default;
  };

  struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;
    bool operator==(const CandidateEvidenceOutput&) const = default;
  };

  // A word of the transcript; `tokenRange` indexes the recognizer's token timings and
  // is absent when a skipped special token lies between two of the word's tokens.
  struct WordTiming {
    std::string word;
    double startTime;
    double endTime;
    std::optional<IndexRange> tokenRange;
    bool operator==(const WordTiming&) const = default;
  };

  struct NormalizedForm {
    std::string normalized;
    std::int64_t wordCount;
    std::optional<std::string> matchedAlias;  // absent for the term's own text
    bool operator==(const NormalizedForm&) const = default;
  };

  struct CandidateMatch {
    CustomVocabularyTerm term;
    float similarity;
    std::int64_t spanLength;  // 1 to 4 words
  };

  struct CTCMatchCandidate {
    CandidateOrigin origin;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    std::vector<int> vocabTokens;
    float similarity;
    std::int64_t spanLength;
    std::vector<std::int64_t> spanIndices;  // ascending
    std::optional<IndexRange> tokenRange;
    double spanStartTime;
    double spanEndTime;
  };

  struct CTCMatchResult {
    bool shouldReplace;
    bool comparisonWasPerformed;
    float originalScore;
    float boostedVocabScore;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
  };

  struct StopwordDecision {
    bool shouldSkip;
    float adjustedMinSimilarity;
  };

  struct PendingReplacement {
    std::optional<std::int64_t> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity;
  };

  struct CandidateEvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
  };

  struct PendingReplacementArbitration {
    std::vector<PendingReplacement> accepted;
    std::set<std::int64_t> supersededCandidateIDs;
  };

  // The word list that finalization edits; an emptied word was absorbed by a replacement.
  struct ModifiedWord {
    std::string word;
    double startTime;
    double endTime;
  };

  // Loads the CTC tokenizer from `ctcModelDirectory` (default: the 110M model's cache
  // folder). The rescorer takes the term-centric path and has no BK-tree.
  static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                   const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);
  // Every field; `useBKTree` with a tree selects the word-centric path.
  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                     std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config, bool useBKTree = false,
                     std::optional<BKTree> bkTree = std::nullopt, std::int64_t bkTreeMaxDistance = 3);

  const CtcKeywordSpotter& spotter() const { return spotter_; }
  const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
  const Config& config() const { return config_; }
  bool useBKTree() const { return useBKTree_; }
  // With debug mode on, each run writes what it tried and decided at debug level under
  // the category "VocabularyRescorer"; nothing builds a rescorer with it on.
  bool debugMode() const { return debugMode_; }
  VocabularyRescorer withDebugMode(bool debugMode) const;

  // Groups the recognizer's tokens into words ("▁" or a space opens a word; empty,
  // "<blank>" and "<pad>" tokens are skipped).
  static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

  // --- Rescoring (term-centric unless useBKTree) ---
  RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const CtcFrames& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     CandidateEvidenceCollector* candidateEvidence) const;
  RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const CtcFrames& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     CandidateEvidenceCollector* candidateEvidence) const;
  RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                const CtcFrames& logProbs, double frameDuration, float cbw, double marginSeconds,
                                float minSimilarity) const;
  CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const CtcFrames& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;
  // The leading run of consecutive words under [start, end] seconds, or the word whose
  // midpoint is nearest when none lies under it.
  static std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end);

  // --- Candidate search and the CTC comparison ---
  std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                        const std::vector<std::string>& adjacentNormalized,
                                                        float minSimilarity, std::optional<float> searchFloor) const;
  CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcFrames& logProbs, double frameDuration,
                                  float cbw, double marginSeconds) const;
  StopwordDecision checkStopwordRules(const std::string& normalizedWord, std::int64_t spanLength,
                                      const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                      float currentSimilarity) const;
  float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm, float currentSimilarity,
                              float minSimilarity) const;
  static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                bool comparisonPassed);
  static bool isStopword(const std::string& normalizedWord);
  static bool isMultiWordStopword(const std::string& normalizedWord);

  // --- Text ---
  // Lower-cased; letters, marks, numbers, "'" and "-" kept; a tab, line feed or space
  // becomes one separating space; everything else dropped; trimmed.
  static std::string normalizeForSimilarity(std::string_view text);
  // One minus the character edit distance of the lower-cased texts over the longer length.
  static float stringSimilarity(std::string_view a, std::string_view b);
  static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                     const std::vector<std::string>& aliases);
  // The term's text, then the aliases of every term with the same lower-cased text.
  std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
  std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
  static std::string preserveCapitalization(const std::string& original, const std::string& replacement);
  // Each word's UTF-8 range in the text when the words align with it in exactly one way.
  static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(const std::string& baseText,
                                                                           const std::vector<std::string>& baseWords);
  static std::optional<std::string> substring(const std::string& text, IndexRange utf8Range);

  // --- Pending replacements, arbitration, finalization ---
  static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                             const CTCMatchResult& result,
                                                             CandidateEvidenceCollector* candidateEvidence);
  static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& indices,
                                              const std::vector<WordTiming>& wordTimings);
  static PendingReplacementArbitration arbitratePendingReplacements(std::vector<PendingReplacement> pending,
                                                                    std::set<std::int64_t> occupiedIndices);
  static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                      const std::set<std::int64_t>& appliedCandidateIDs);
  static RescoreOutput finalizeReplacements(std::vector<PendingReplacement> pendingReplacements,
                                            std::vector<ModifiedWord>& modifiedWords,
                                            std::set<std::int64_t>& replacedIndices,
                                            std::vector<RescoringResult>& replacements,
                                            CandidateEvidenceCollector* candidateEvidence);

 private:
  friend class RescorerCandidateSearch;

  // Runs `search` over the words, scoring each candidate it finds against the CTC
  // frames as it comes and recording its evidence, then arbitrates between the
  // accepted ones into the rewritten transcript.
  RescoreOutput rescoreCandidates(
      const std::vector<WordTiming>& wordTimings, const CtcFrames& logProbs, const RescoringOptions& options,
      CandidateEvidenceCollector* candidateEvidence,
      const std::function<void(const RescorerCandidateSearch&, const std::function<bool(const CTCMatchCandidate&)>&)>&
          search) const;
  const std::vector<NormalizedForm>& formsOf(std::size_t termIndex) const { return termForms_[termIndex]; }
  // The forms' normalized texts, split into characters once for every run.
  const std::vector<SimilarityText>& formTextsOf(std::size_t termIndex) const { return termFormTexts_[termIndex]; }
  RescorerDiagnostics diagnostics() const { return RescorerDiagnostics(debugMode_ ? &logger_ : nullptr); }

  AppLogger logger_{"VocabularyRescorer"};
  CtcKeywordSpotter spotter_;
  CustomVocabularyContext vocabulary_;
  std::shared_ptr<const CtcTokenizer> ctcTokenizer_;  // may be null: then no comparison runs
  bool useBKTree_;
  std::optional<BKTree> bkTree_;
  std::int64_t bkTreeMaxDistance_;
  Config config_;
  bool debugMode_ = false;
  // Worked out once from the vocabulary: each term's forms, and every term's and
  // alias's normalized text.
  std::vector<std::vector<NormalizedForm>> termForms_;
  std::vector<std::vector<SimilarityText>> termFormTexts_;
  std::unordered_set<std::string> vocabularyNormalizedSet_;
};

std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin);
std::optional<VocabularyRescorer::CandidateOrigin> candidateOrigin(std::string_view rawValue);
std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome);
std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue);

}  // namespace corvane
