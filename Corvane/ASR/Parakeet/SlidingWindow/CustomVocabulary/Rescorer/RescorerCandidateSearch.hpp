#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace corvane {

// Finds the spans of one transcript that may be a vocabulary term, and nothing more:
// term by term over every span of up to four words (with compounds of two or three
// words), word by word through the rescorer's term search, or around the keyword
// spotter's detections. Each candidate goes to the caller's `evaluate` as soon as it is
// found, which scores it against the CTC frames and says whether it was accepted;
// arbitrating between accepted ones is the rescorer's business. With the rescorer's
// debug mode on, the search writes why it skipped what it skipped.
class RescorerCandidateSearch {
 public:
  using Candidate = VocabularyRescorer::CTCMatchCandidate;
  using WordTiming = VocabularyRescorer::WordTiming;
  // Scores a candidate; true when it was accepted.
  using Evaluate = std::function<bool(const Candidate&)>;

  // Both are borrowed for the search's lifetime.
  RescorerCandidateSearch(const VocabularyRescorer& rescorer, const std::vector<WordTiming>& words);

  void termCentric(float minSimilarity, const Evaluate& evaluate) const;
  void wordCentric(float minSimilarity, const Evaluate& evaluate) const;
  // Spans under the spotter's detections of terms the transcript does not already hold.
  void spotterAnchored(const CtcFrames& logProbs, double frameDuration, const Evaluate& evaluate) const;

 private:
  void multiWordSpans(std::size_t termIndex, float termThreshold, const Evaluate& evaluate) const;
  void singleWordSpans(std::size_t termIndex, float termThreshold, const Evaluate& evaluate) const;
  // The similarity a span of `length` words from `first` must reach: raised for a word
  // much shorter than the term, for multi-word spans and for spans with stopwords;
  // nothing for a single stopword, which is never replaced.
  std::optional<float> spanThreshold(std::size_t first, std::size_t length, const std::string& termText,
                                     float similarity, float termThreshold) const;
  bool belongsToAnotherTerm(const std::string& normalized,
                            const std::vector<VocabularyRescorer::NormalizedForm>& forms) const;
  // The least similarity worth computing exactly for a span whose threshold is at least
  // `threshold`.
  float similarityFloor(float threshold) const;

  // The longest span of words compared with a multi-word form.
  static constexpr std::size_t longestSpan = 4;
  struct SpanText {
    SimilarityText text;  // normalized; empty where the span normalizes to nothing
    bool inVocabulary;    // the normalized text is some term's form
  };

  const VocabularyRescorer& rescorer_;
  const RescorerDiagnostics diagnostics_;
  const std::vector<WordTiming>& words_;
  std::vector<std::string> normalizedWords_;
  std::vector<SimilarityText> wordTexts_;
  std::vector<bool> wordInVocabulary_;
  // Prepared once for all terms: spans_[length − 2][first word], and each word joined
  // with the next one and with the next two.
  std::vector<std::vector<SpanText>> spans_;
  std::vector<SimilarityText> compoundsOfTwo_;
  std::vector<SimilarityText> compoundsOfThree_;
};

}  // namespace corvane
