/*
 * Finds vocabulary terms in frame log-probabilities and says where they lie. Audio passes through
 * computeLogProbs, which picks one window or several by length, and then through spotTerms, which
 * runs the keyword dynamic programming for the terms that qualify. A caller that already holds
 * log-probabilities enters at spotKeywordsFromLogProbs and skips the models; results carry the
 * log-probabilities back so that they can be reused this way. ctcWordSpotConstrained stands apart:
 * it scores one token sequence inside a frame range and applies no threshold.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId) : models_(std::move(models)), blankId_(blankId) {}

CtcKeywordSpotter CtcKeywordSpotter::withDebugMode(bool debugMode) const {
  CtcKeywordSpotter spotter = *this;
  spotter.debugMode_ = debugMode;
  return spotter;
}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
  CtcLogProbResult computed = computeLogProbs(audioSamples);
  if (computed.logProbs.empty()) return {};
  // The spotting has to finish before the return below moves the log-probabilities into the
  // result.
  std::vector<KeywordDetection> detections =
      spotTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
  return {std::move(detections), std::move(computed.logProbs), computed.frameDuration, computed.totalFrames};
}

CtcLogProbResult CtcKeywordSpotter::computeLogProbs(std::span<const float> audioSamples) const {
  if (audioSamples.empty()) return {};
  // The limit is inclusive: 240000 samples still fit one window, while 240001 are split into two.
  return static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples ? computeLogProbsChunked(audioSamples)
                                                                          : computeWithStagedModels(audioSamples);
}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(const CtcFrames& logProbs, double frameDuration,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
  if (logProbs.empty()) return {};
  // The caller keeps its log-probabilities; the result holds a copy.
  return {spotTerms(logProbs, frameDuration, customVocabulary, minScore), logProbs, frameDuration,
          static_cast<std::int64_t>(logProbs.size())};
}

std::vector<KeywordDetection> CtcKeywordSpotter::spotTerms(const CtcFrames& logProbs, double frameDuration,
                                                           const CustomVocabularyContext& customVocabulary,
                                                           std::optional<float> minScore) const {
  const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
  std::vector<KeywordDetection> detections;
  for (const CustomVocabularyTerm& term : customVocabulary.terms) {
    const int characters = StringUtils::characterCount(term.text);
    if (characters < customVocabulary.minTermLength) {
      if (debugMode_) {
        logger_.debug("  Skipping '" + term.text + "': too short (" + std::to_string(characters) + " < " +
                      std::to_string(customVocabulary.minTermLength) + " chars)");
      }
      continue;
    }
    // CTC ids win whenever they are present. A term whose CTC ids are present but empty is skipped
    // below and does not fall back to tokenIds.
    const std::optional<std::vector<int>>& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!tokens || tokens->empty()) continue;
    float threshold = ContextBiasingConstants::defaultMinSpotterScore;
    if (minScore) {
      // With a minimum of -10 and 5 tokens, 2 are extra and the threshold drops to -12. The max
      // with 0 matters for short terms: without it, 2 tokens would raise the threshold to -9.
      const auto extra = std::max<std::int64_t>(
          0, static_cast<std::int64_t>(tokens->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
      threshold = *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
    }
    for (const CtcDPAlgorithm::Detection& found :
         CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
      detections.push_back({term, found.score, totalFrames, found.startFrame, found.endFrame,
                            static_cast<double>(found.startFrame) * frameDuration,
                            static_cast<double>(found.endFrame) * frameDuration});
    }
  }
  return detections;
}

CtcKeywordSpotter::ConstrainedScore CtcKeywordSpotter::ctcWordSpotConstrained(const CtcFrames& logProbs,
                                                                              std::span<const int> keywordTokens,
                                                                              std::int64_t searchStartFrame,
                                                                              std::int64_t searchEndFrame) const {
  // The requested range may reach past either end of the utterance; clamping it keeps the window
  // below inside logProbs.
  const std::int64_t start = std::max<std::int64_t>(0, searchStartFrame);
  const std::int64_t end = std::min<std::int64_t>(searchEndFrame, static_cast<std::int64_t>(logProbs.size()));
  constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
  const auto tokenCount = static_cast<std::int64_t>(keywordTokens.size());
  // Each token needs a frame of its own, so a window with fewer frames than tokens cannot hold the
  // sequence.
  if (keywordTokens.empty() || end <= start || end - start < tokenCount) return {minusInfinity, start, start};
  // The window is a view, not a copy, and the tables count frames from its start.
  const std::span<const std::vector<float>> window(logProbs.data() + start, static_cast<std::size_t>(end - start));
  const CtcDPAlgorithm::DPTables tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId_);
  // The search begins at row tokenCount, and the strict comparison keeps the earliest row among
  // equal scores.
  std::int64_t best = tokenCount;
  for (std::int64_t row = tokenCount + 1; row < tables.rows; ++row) {
    if (tables.score(row, tokenCount) > tables.score(best, tokenCount)) best = row;
  }
  const std::int64_t counted = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
  const float value = tables.score(best, tokenCount);
  // A sequence made of wildcards alone keeps its raw score, as there is nothing to divide by;
  // otherwise -12 over 4 counted tokens gives -3. Adding start turns window frames back into
  // utterance frames.
  return {counted == 0 ? value : value / static_cast<float>(counted), start + tables.startFrame(best, tokenCount),
          start + tables.endFrame(best, tokenCount)};
}

}  // namespace corvane
