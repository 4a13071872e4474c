#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"
#include "Corvane/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Corvane/ASR/Cohere/CohereModels.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The Cohere recognizer: a 35-second encoder pass per window, then a decoder stepped one
// token at a time whose key and value caches go out of each step and into the next.
// Audio of any length is cut into 35-second windows that start every 30 s and whose
// token streams are joined where they meet; a window whose speech fills the
// decoder's 108 positions before it ends is decoded again as two halves, so no tail is
// lost. The pipeline holds only its front end; the models are the caller's and come
// with every call. Calls on one pipeline run one at a time.
class CoherePipeline {
 public:
  using DecoderVariant = CohereDecoderVariant;
  using LoadedModels = CohereLoadedModels;
  using Language = CohereAsrConfig::Language;

  struct TranscriptionResult {
    std::string text;
    // The generated ids in order, the windows' streams merged; never the prompt or the end token.
    std::vector<int> tokenIds;
    double encoderSeconds = 0;  // summed over every encoder pass
    double decoderSeconds = 0;  // summed over every decoding loop
    double totalSeconds = 0;
  };

  // What one decoding loop gave: its ids, and whether it stopped only because the
  // decoder's positions ran out (the window's speech went on).
  struct DecodedWindow {
    std::vector<int> tokenIds;
    bool filledPositions = false;
  };

  // Windows no longer than this are decoded whole even when they fill the positions.
  static constexpr int64_t shortestSplitSamples = 2 * CohereAsrConfig::chunkOverlapSamples;

  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

  static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                 const std::filesystem::path& vocabDir, DecoderVariant variant,
                                 platform::ml::MLComputeUnits computeUnits) {
    return CohereModels::load(encoderDir, decoderDir, vocabDir, variant, computeUnits);
  }

  // The whole recording, of any length (at least 160 samples): `transcribeLong`.
  TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models, Language language,
                                 int maxNewTokens, float repetitionPenalty, int noRepeatNgram);
  // Windows of 560,000 samples every 480,000 samples, joined by
  // `AudioWindows::mergeUntimed` with the sound of the recording. The first failure ends
  // the call.
  TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models, Language language,
                                     int maxNewTokens, float repetitionPenalty, int noRepeatNgram);

  const CohereMelSpectrogram& melExtractor() const { return *mel_; }

  // One encoder pass over a [≥128][≥3500] spectrogram: the hidden states and how many of
  // their frames carry audio.
  static std::pair<std::shared_ptr<platform::ml::MLMultiArray>, int64_t> runEncoder(
      const Matrix<float>& paddedMel, int64_t featureLength, const platform::ml::MLModel& encoder);
  // The greedy loop: ten prompt steps, then one generated id per step until the end token,
  // `maxNewTokens` + 1 ids or the 108th position.
  static DecodedWindow decodeCacheExternal(const std::shared_ptr<platform::ml::MLMultiArray>& encoderHidden,
                                           int64_t encoderValidFrames, Language language, int maxNewTokens,
                                           float repetitionPenalty, int noRepeatNgram,
                                           const platform::ml::MLModel& decoder, bool useStaticSelfMask);

  // max(1, min(T, ⌈featureLength × encoderFrames / melFrames⌉)).
  static int64_t encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames = 3500,
                                    int64_t encoderFrames = 438);
  // [1, 1, 1, T]: 0 over the valid frames, -10000 after them.
  static std::shared_ptr<platform::ml::MLMultiArray> buildCrossAttentionMask(int64_t encoderSeqLen,
                                                                             int64_t encoderValid,
                                                                             platform::ml::MLMultiArrayDataType dtype);
  // Static: [1, 1, 1, 108], -10000 after `step`; dynamic: [1, 1, 1, step + 1] of zeros.
  static std::shared_ptr<platform::ml::MLMultiArray> buildSelfAttentionMask(int step, bool useStatic,
                                                                            platform::ml::MLMultiArrayDataType dtype);
  static void zeroFill(platform::ml::MLMultiArray& array);
  static std::vector<float> copyLogitsFloat32(const platform::ml::MLMultiArray& logits);
  // Each distinct earlier id: a score s ≥ 0 becomes s / penalty, a negative one s × penalty.
  static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty);
  // Bans (-1e9) every id that would repeat an n-gram of the history.
  static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const int> history, int n);
  // "<0xHH>" as its byte.
  static std::optional<uint8_t> parseByteFallback(std::string_view piece);
  // Pieces joined (special ids 0-4, unknown ids, empty and "<|" pieces skipped), byte
  // pieces gathered into UTF-8 (invalid sequences as U+FFFD), "▁" as spaces, trimmed.
  static std::string convertTokensToText(std::span<const int> ids, const CohereVocabulary& vocabulary);

 private:
  struct Timings {
    double encoderSeconds = 0;
    double decoderSeconds = 0;
  };
  // One window from samples to ids; nothing when it filled the decoder's positions and
  // `lastResort` is false.
  std::optional<std::vector<int>> decodeWindow(std::span<const float> audio, SampleWindow window,
                                               const LoadedModels& models, Language language, int maxNewTokens,
                                               float repetitionPenalty, int noRepeatNgram, bool lastResort,
                                               Timings& timings) const;

  std::shared_ptr<const CohereMelSpectrogram> mel_;
  std::mutex mutex_;
};

}  // namespace corvane
