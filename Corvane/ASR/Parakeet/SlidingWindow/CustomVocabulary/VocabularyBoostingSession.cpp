/*
 * Runs vocabulary correction over a finished transcript and its audio. Construction builds the
 * rescorer around a keyword spotter and derives further thresholds from the number of vocabulary
 * terms. A rescoring then takes frame log-probabilities from that spotter and hands them, with the
 * token timings, to the rescorer. Anything short of an applied correction ends as an empty
 * optional, which means the given text stands.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include <algorithm>

namespace corvane {

namespace {

// Every span's frame window reaches this far beyond its words.
constexpr double spanMarginSeconds = 0.5;

}  // namespace

// `vocabulary` is read by both initializers, and `rescorer_` is declared first, so moving it into
// the rescorer would leave the term count to be read from a moved-from object.
VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config)
    : rescorer_(VocabularyRescorer::create(CtcKeywordSpotter(ctcModels, static_cast<int>(ctcModels.vocabulary.size())),
                                           vocabulary, config.value_or(VocabularyRescorer::Config::default_()),
                                           CtcModels::defaultCacheDirectory(ctcModels.variant))),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary.terms.size()))) {}

// C++ initializes the local static once even under concurrent first calls; environment changes
// after that have no effect. A variable that yields no value falls back to 1, 2.0 or true.
const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
  static const VocabularyRescorer::Config config{
      .useAdaptiveThresholds = true,
      .referenceTokenCount = 3,
      .shortTermCbwTaperPivot = ContextBiasingConstants::envInt("CORV_CBW_TAPER_PIVOT").value_or(1),
      .shortTermCbwTaperExponent = ContextBiasingConstants::envFloat("CORV_CBW_TAPER_EXP").value_or(2.0f),
      .spotterRescueMinSimilarity = 0.3f,
      .spotterRescueMultiWordMinSimilarity = 0.5f,
      .spotterRescueEnabled = ContextBiasingConstants::envBool("CORV_SPOTTER_RESCUE").value_or(true),
  };
  return config;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, std::span<const float> audioSamples) const {
  // Checked first so that input with nothing to align never costs a model run.
  if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
  // Only the log-probabilities are rescored against: the spotter's term loop would find
  // detections nobody reads, a table fill per term on every dictation.
  CtcLogProbResult spotted;
  try {
    spotted = rescorer_.spotter().computeLogProbs(audioSamples);
  } catch (const std::exception& error) {
    logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
    return std::nullopt;
  } catch (...) {
    logger_.warning("Vocabulary rescoring failed: unknown error");
    return std::nullopt;
  }
  if (spotted.logProbs.empty()) {
    logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }
  // The stricter floor wins: 0.5 from the vocabulary size and 0.6 from the vocabulary itself give
  // 0.6.
  const float minSimilarity = std::max(vocabSizeConfig_.minSimilarity, rescorer_.vocabulary().minSimilarity);
  VocabularyRescorer::RescoreOutput output =
      rescorer_.ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration, vocabSizeConfig_.cbw,
                                spanMarginSeconds, minSimilarity);
  if (!output.wasModified) return std::nullopt;
  logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
  for (const VocabularyRescorer::RescoringResult& replacement : output.replacements) {
    if (replacement.shouldReplace) {
      logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
    }
  }
  return output;
}

}  // namespace corvane
