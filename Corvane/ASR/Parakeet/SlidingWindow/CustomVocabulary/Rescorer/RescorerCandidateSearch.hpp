#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace corvane {

// Finds the spans of one transcript that may be a vocabulary term, and nothing more:
// term by term over every span of up to four words (with compounds of two or three
// words), word by word through the rescorer's term search, or around the keyword
// spotter's detections. Candidates come out in the order they are found; scoring them
// against the CTC frames and arbitrating between them is the rescorer's business.
class RescorerCandidateSearch {
 public:
  using Candidate = VocabularyRescorer::CTCMatchCandidate;
  using WordTiming = VocabularyRescorer::WordTiming;

  // Both are borrowed for the search's lifetime.
  RescorerCandidateSearch(const VocabularyRescorer& rescorer, const std::vector<WordTiming>& words);

  std::vector<Candidate> termCentric(float minSimilarity) const;
  std::vector<Candidate> wordCentric(float minSimilarity) const;
  // Spans under the spotter's detections of terms the transcript does not already hold.
  std::vector<Candidate> spotterAnchored(const CtcFrames& logProbs, double frameDuration) const;

 private:
  void multiWordSpans(std::size_t termIndex, float termThreshold, std::vector<Candidate>& out) const;
  void singleWordSpans(std::size_t termIndex, float termThreshold, std::vector<Candidate>& out) const;
  // The similarity a span of `length` words from `first` must reach: raised for a word
  // much shorter than the term, for multi-word spans and for spans with stopwords;
  // nothing for a single stopword, which is never replaced.
  std::optional<float> spanThreshold(std::size_t first, std::size_t length, const std::string& termText,
                                     float similarity, float termThreshold) const;
  bool belongsToAnotherTerm(const std::string& normalized,
                            const std::vector<VocabularyRescorer::NormalizedForm>& forms) const;

  const VocabularyRescorer& rescorer_;
  const std::vector<WordTiming>& words_;
  std::vector<std::string> normalizedWords_;
  std::vector<SimilarityText> wordTexts_;
};

}  // namespace corvane
