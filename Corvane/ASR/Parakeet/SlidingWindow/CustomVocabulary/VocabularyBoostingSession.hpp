#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// Vocabulary boosting for one vocabulary: the CTC keyword spotter over the given
// models and the rescorer. Built once per vocabulary (loading the CTC tokenizer);
// each `rescore` runs the CTC model once over the audio and returns the corrected
// transcript, or nothing when no word was replaced. An immutable value: copies share
// the models and the tokenizer, and any number of rescorings may run at once.
class VocabularyBoostingSession {
 public:
  // Throws what loading the CTC tokenizer from the models' cache folder throws.
  // Without a configuration the rescorer's default configuration applies.
  VocabularyBoostingSession(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                            const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  // Nothing for empty timings or audio, a failed model run (logged), no frames, or
  // nothing replaced. Never throws.
  std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                           const std::vector<TokenTiming>& tokenTimings,
                                                           std::span<const float> audioSamples) const;

  const CustomVocabularyContext& vocabulary() const { return rescorer_.vocabulary(); }
  const VocabularyRescorer& rescorer() const { return rescorer_; }
  const ContextBiasingConstants::VocabSizeConfig& vocabSizeConfig() const { return vocabSizeConfig_; }

  // The configuration of the unified recognizers when their caller gives none: read
  // from the environment once, on first use; the rescue floors are fixed at 0.3 and 0.5.
  static const VocabularyRescorer::Config& itnDefaultConfig();

 private:
  AppLogger logger_{"VocabBoosting"};
  VocabularyRescorer rescorer_;
  ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace corvane
