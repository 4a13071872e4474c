#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

namespace corvane {

// Corrects a finished Canary transcript against a vocabulary, from whole words and the
// CTC keyword spotter's detections in the same audio: each detected term the text
// lacks replaces its most similar run of words, or (optionally) is inserted where it
// was heard. Needs no token timings. A value; copies share the tokenizer.
class CanaryKeywordBooster {
 public:
  struct Result {
    std::string text;
    std::vector<std::string> detected;  // sorted
    std::vector<std::string> applied;   // in the order applied
  };

  CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                       float minSimilarity, float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

  // The 110M CTC models (downloaded on first use) and their tokenizer; a window
  // at 0.97 similarity or more is never replaced.
  static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

  // Throws what the spotter throws.
  Result boost(const std::string& transcript, std::span<const float> audioSamples,
               const CustomVocabularyContext& vocabulary) const;

 private:
  CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;

  CtcKeywordSpotter spotter_;
  std::shared_ptr<const CtcTokenizer> tokenizer_;
  float minScore_;
  float minSimilarity_;
  float maxSimilarity_;
  bool insertOnMiss_;
  float insertScoreFloor_;
};

}  // namespace corvane
