#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/CtcFrames.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// A vocabulary term found in the audio: its normalized keyword score (summed
// log-probability over the number of non-wildcard tokens) and where it lies.
struct KeywordDetection {
  CustomVocabularyTerm term;
  float score;
  std::int64_t totalFrames;  // of the whole utterance
  std::int64_t startFrame;   // first frame of the first token
  std::int64_t endFrame;     // one past the last frame that emitted the last token
  double startTime;
  double endTime;
};

struct SpotKeywordsResult {
  std::vector<KeywordDetection> detections;  // grouped by term in vocabulary order
  CtcFrames logProbs;
  double frameDuration = 0;
  std::int64_t totalFrames = 0;
};

struct CtcLogProbResult {
  CtcFrames logProbs;
  double frameDuration = 0;
  std::int64_t totalFrames = 0;
  std::int64_t audioSamplesUsed = 0;
};

// Runs the two-stage CTC model over 16 kHz mono audio (15 s windows, longer audio in
// windows overlapping by 2 s whose shared frames are averaged in probability) into
// frame log-probabilities, and spots each vocabulary term in them with the keyword
// dynamic programming. An immutable value; copies share the models.
class CtcKeywordSpotter {
 public:
  struct ConstrainedScore {
    float score;
    std::int64_t startFrame;
    std::int64_t endFrame;
  };

  CtcKeywordSpotter(CtcModels models, int blankId);

  int blankId() const { return blankId_; }
  const CtcModels& models() const { return models_; }
  // With debug mode on, the spotter writes what it fed the models, what they gave and
  // how windows were trimmed and joined, at debug level under "CtcKeywordSpotter";
  // nothing builds a spotter with it on.
  bool debugMode() const { return debugMode_; }
  CtcKeywordSpotter withDebugMode(bool debugMode) const;

  // The model runs once per 15 s window; empty audio runs nothing. Without a minimum
  // score every term must reach -15; with one, a term of more than 3 tokens may score
  // one lower per extra token. Throws ASRError::processingFailed for outputs the
  // models do not give, and the models' own errors.
  SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;
  // The term loop over log-probabilities computed earlier; never throws.
  SpotKeywordsResult spotKeywordsFromLogProbs(const CtcFrames& logProbs, double frameDuration,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;
  // The best placement of one token sequence inside frames [start, end), without
  // threshold; (-inf, s, s) when the window is empty or shorter than the tokens.
  ConstrainedScore ctcWordSpotConstrained(const CtcFrames& logProbs, std::span<const int> keywordTokens,
                                          std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

  // Per frame: logits divided by the temperature (unless 1), log-softmax, then the
  // blank bias subtracted from the blank (when the blank lies in the frame).
  static CtcFrames applyLogSoftmax(const CtcFrames& rawLogits, int blankId, float temperature, float blankBias);

  // The log-probabilities of the clip: one window up to 15 s, overlapping windows
  // beyond; empty audio runs nothing and gives nothing. Throws like the spotting.
  CtcLogProbResult computeLogProbs(std::span<const float> audioSamples) const;
  // One window of up to 15 s, its padding frames trimmed.
  CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
  // Overlapping 15 s windows, joined.
  CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;

  static constexpr int sampleRate = 16000;
  static constexpr std::int64_t maxModelSamples = 240000;
  static constexpr std::int64_t chunkOverlapSamples = 32000;

 private:
  std::vector<KeywordDetection> spotTerms(const CtcFrames& logProbs, double frameDuration,
                                          const CustomVocabularyContext& customVocabulary,
                                          std::optional<float> minScore) const;
  std::shared_ptr<platform::ml::MLMultiArray> prepareAudioArray(std::span<const float> samples) const;
  // `probabilities`: the output holds post-softmax values rather than logits.
  CtcFrames makeLogProbs(const platform::ml::MLMultiArray& output, bool probabilities) const;
  CtcFrames trimLogProbs(CtcFrames logProbs, std::int64_t audioSampleCount) const;
  // The debug lines of one window's audio input.
  void logAudioInput(std::span<const float> samples, std::int64_t validSamples) const;

  AppLogger logger_{"CtcKeywordSpotter"};
  CtcModels models_;
  int blankId_;
  float temperature_ = 1.0f;
  float blankBias_ = 0.0f;
  bool debugMode_ = false;
};

}  // namespace corvane
