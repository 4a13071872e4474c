#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRConfig.hpp"
#include "Corvane/ASR/Parakeet/Language.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "Corvane/ASR/Parakeet/TdtModelInference.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The result of one decoding pass: recorded tokens with their global frames,
// durations and confidences, and the decoder state of the pass.
struct TdtHypothesis {
  float score = 0;
  std::vector<int> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<int> timestamps;
  std::vector<int> tokenDurations;
  std::vector<float> tokenConfidences;
  std::optional<int> lastToken;
};

// Greedy decoding of a Token-and-Duration Transducer: at each step the joint model
// looks at one encoder frame and the prediction network's output and picks a token
// (or the blank) and how many frames to advance. One pass decodes one window and
// carries the recurrent state in and out through the caller's TdtDecoderState.
class TdtDecoderV3 {
 public:
  struct Window {
    std::shared_ptr<platform::ml::MLMultiArray> encoderOutput;
    int encoderSequenceLength = 0;
    int actualAudioFrames = 0;
    int contextFrameAdjustment = 0;
    bool isLastChunk = true;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    const AsrVocabulary* vocabulary = nullptr;  // borrowed for the pass; needed by the script filter
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
  };

  explicit TdtDecoderV3(ASRConfig config);

  // Throws the errors of the frame view, the model calls, duration mapping and
  // platform::net::CancellationError when the calling thread's task is cancelled.
  TdtHypothesis decodeWithTimings(const Window& window, const platform::ml::MLModel& decoderModel,
                                  const platform::ml::MLModel& jointModel, TdtDecoderState& decoderState);

  const ASRConfig& config() const { return config_; }

 private:
  AppLogger logger_;
  ASRConfig config_;
  TdtModelInference modelInference_;
};

// The decoder of the v2 and 110M vocabularies: the same greedy decoding with blank id 1024.
class TdtDecoderV2 {
 public:
  explicit TdtDecoderV2(const ASRConfig& config);
  const ASRConfig& config() const { return config_; }

 private:
  ASRConfig config_;
};

}  // namespace corvane
