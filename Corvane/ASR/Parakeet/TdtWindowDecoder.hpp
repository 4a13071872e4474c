#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRConfig.hpp"
#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/Language.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace corvane {

// The core of the batch recognizer: one loaded Parakeet bundle with the recognition
// settings, and the inference of one model window through it (preprocessor, encoder
// of a split bundle, greedy TDT decoding). It never changes once made, so any number
// of callers may decode at the same time, each with its own decoder state: the
// recognition manager (under its lock), the workers of a long transcription, and the
// streaming engines' windows.
class TdtWindowDecoder {
 public:
  // One window and how to decode it.
  struct Request {
    // The window, already zero-padded by the caller (normally to 240,000 samples).
    std::span<const float> paddedAudio{};
    // Valid samples in the window; the whole span when absent.
    std::optional<int> originalLength{};
    // Valid encoder frames; ceil(valid samples / 1,280) when absent.
    std::optional<int> actualAudioFrames{};
    // Frames of left context the decoder skips when no time jump is carried.
    int contextFrameAdjustment = 0;
    // The window ends its stream: the decoder flushes and clears the time jump.
    bool isLastChunk = true;
    // Added to every token's frame, so that timestamps come out global.
    int globalFrameOffset = 0;
    // A hint for the script filter of the v3 decoder.
    std::optional<Language> language{};
    // Tokens before this global frame are decoded but not emitted.
    std::optional<int> emitTokensAfterGlobalFrame{};
    // The frame decoding starts at, whatever the state carries.
    std::optional<int> initialTimeIndexOverride{};
  };
  struct Result {
    TdtHypothesis hypothesis{};
    int encoderSequenceLength = 0;
  };
  using Clock = std::chrono::steady_clock;

  // Takes the bundle as it is: a bundle without the models a window needs fails at
  // decoding time with ASRError::notInitialized.
  TdtWindowDecoder(AsrModels models, ASRConfig config);

  // Runs one window; `decoderState` is read and receives the end-of-window state.
  // Throws ASRError (notInitialized, processingFailed), the models' errors, and
  // platform::net::CancellationError when the calling thread's task is cancelled.
  Result decode(const Request& request, TdtDecoderState& decoderState) const;

  // The bundle has every model its version needs.
  bool isComplete() const;
  const AsrModels& models() const { return models_; }
  const ASRConfig& config() const { return config_; }
  const AsrVocabulary& vocabulary() const { return models_.vocabulary; }
  // LSTM layers of a decoder state for this bundle.
  int decoderLayers() const { return corvane::decoderLayers(models_.version); }
  // The "ASR" category: the recognizer's log.
  const AppLogger& logger() const { return logger_; }

  // A result from decoded tokens: text, token timings and confidence with this
  // bundle's vocabulary; the duration of `sampleCount` samples; the time since `start`.
  ASRResult makeResult(std::span<const int> tokenIds, std::span<const int> timestamps,
                       std::span<const float> confidences, std::span<const int> durations, int64_t sampleCount,
                       Clock::time_point start) const;

  static std::shared_ptr<platform::ml::MLMultiArray> createScalarArray(int value, std::vector<int64_t> shape,
                                                                       platform::ml::MLMultiArrayDataType dataType);
  static std::shared_ptr<platform::ml::MLMultiArray> extractFeatureValue(const platform::ml::MLFeatureProvider& from,
                                                                         std::string_view key,
                                                                         const std::string& errorMessage);

 private:
  struct PreprocessorInput {
    std::shared_ptr<platform::ml::MLMultiArray> audioSignal;
    platform::ml::MLDictionaryFeatureProvider provider;
  };
  PreprocessorInput preparePreprocessorInput(std::span<const float> samples, std::optional<int> actualLength) const;
  platform::ml::MLDictionaryFeatureProvider prepareEncoderInput(
      const platform::ml::MLModel& encoder, const platform::ml::MLDictionaryFeatureProvider& preprocessorOutput,
      const platform::ml::MLDictionaryFeatureProvider& originalInput) const;
  TdtHypothesis tdtDecodeWithTimings(const std::shared_ptr<platform::ml::MLMultiArray>& encoderOutput,
                                     int encoderSequenceLength, int actualAudioFrames, const Request& request,
                                     TdtDecoderState& decoderState) const;

  const AsrModels models_;
  const ASRConfig config_;
  // The settings the decoder runs with: the version's blank id and encoder width.
  const ASRConfig decoderConfig_;
  const AppLogger logger_{"ASR"};
  // The options of the preprocessor and encoder predictions (no output backings).
  const platform::ml::MLPredictionOptions predictionOptions_;
};

}  // namespace corvane
