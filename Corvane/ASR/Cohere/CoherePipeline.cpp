/*
 * Turns a recording into text by running overlapping windows through the front end, the encoder
 * and the greedy decoder, then joining their token ids and converting them once at the end. The
 * window planner drives the work through a callback: it hands over a sample range, and gets back
 * ids or an empty optional that asks for the range to be split. The models arrive with each call,
 * and a mutex held for the whole call keeps calls on one pipeline apart. Encoder and decoder times
 * add up across all windows.
 */
#include "Corvane/ASR/Cohere/CoherePipeline.hpp"

#include <chrono>
#include <functional>

#include "Corvane/ASR/Cohere/CohereAsrError.hpp"
#include "Corvane/ASR/Shared/SoundActivity.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/SecondsSince.hpp"

namespace corvane {

using Clock = std::chrono::steady_clock;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("CoherePipeline");
  return instance;
}

}  // namespace

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : mel_(std::move(mel)) {}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) {
  return transcribeLong(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models, Language language,
                                                                   int maxNewTokens, float repetitionPenalty,
                                                                   int noRepeatNgram) {
  // Taken before the clock starts, so time spent waiting for another call is not part of
  // totalSeconds.
  std::lock_guard lock(mutex_);
  const auto start = Clock::now();
  Timings timings;
  // Captures by reference, which holds because the callback is used only within this call. Passes
  // whose ids are dropped because the window is split still add to the timings.
  const std::function<std::optional<std::vector<int>>(SampleWindow, bool)> decode = [&](SampleWindow window,
                                                                                        bool lastResort) {
    return decodeWindow(audio, window, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, lastResort,
                        timings);
  };
  // Windows of 560,000 samples starting every 480,000 share 80,000 samples with their neighbour,
  // which gives the join common speech to match. The last value is the length up to which a window
  // is not split.
  const AudioWindows::WindowPlan plan{CohereAsrConfig::maxSamples, CohereAsrConfig::chunkHopSamples,
                                      CohereAsrConfig::chunkOverlapSamples, shortestSplitSamples};
  std::vector<int> merged =
      AudioWindows::decodeJoinedUntimed(static_cast<int64_t>(audio.size()), plan, decode, SoundActivity(audio));
  TranscriptionResult result;
  // The text has to be made before the ids are moved into the result on the next line.
  result.text = convertTokensToText(merged, models.vocabulary);
  result.tokenIds = std::move(merged);
  result.encoderSeconds = timings.encoderSeconds;
  result.decoderSeconds = timings.decoderSeconds;
  result.totalSeconds = secondsSince(start);
  return result;
}

std::optional<std::vector<int>> CoherePipeline::decodeWindow(std::span<const float> audio, SampleWindow window,
                                                             const LoadedModels& models, Language language,
                                                             int maxNewTokens, float repetitionPenalty,
                                                             int noRepeatNgram, bool lastResort,
                                                             Timings& timings) const {
  // The window must lie inside the recording; subspan does not check its bounds.
  const auto samples = audio.subspan(static_cast<std::size_t>(window.start), static_cast<std::size_t>(window.length()));
  const CohereMelSpectrogram::Output mel = mel_->compute(samples);
  // The encoder takes a fixed number of frames. With a hop of 160, a full window of 560,000
  // samples gives 3,501 frames, 3,500 of them valid, and the extra one is cut; a shorter window
  // gets zeros appended, and featureLength tells how many frames are real.
  const auto [paddedMel, featureLength] =
      CohereMelSpectrogram::padOrTruncate(mel.mel, mel.validFrames, CohereAsrConfig::encoderMelFrames);
  // Reached when the window is shorter than one hop: 159 samples at a hop of 160 give 0 valid
  // frames.
  if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

  auto started = Clock::now();
  const auto [hidden, validFrames] = runEncoder(paddedMel, featureLength, *models.encoder);
  timings.encoderSeconds += secondsSince(started);

  started = Clock::now();
  DecodedWindow decoded =
      decodeCacheExternal(hidden, validFrames, language, maxNewTokens, repetitionPenalty, noRepeatNgram,
                          *models.decoder, cohereUsesStaticSelfMask(models.decoderVariant));
  timings.decoderSeconds += secondsSince(started);
  // The normal end. The ids are a member of a local, which a return does not move by itself, hence
  // the explicit move.
  if (!decoded.filledPositions) return std::move(decoded.tokenIds);
  const std::string span = "samples " + std::to_string(window.start) + "-" + std::to_string(window.end);
  // The empty optional drops the partial ids, since the halves will produce them again.
  if (!lastResort) {
    logger().info("Speech of " + span + " fills the decoder's " + std::to_string(CohereAsrConfig::maxSeqLen) +
                  " positions; decoding its halves");
    return std::nullopt;
  }
  logger().warning("Speech of " + span + " fills the decoder's " + std::to_string(CohereAsrConfig::maxSeqLen) +
                   " positions even in a window this short; its end may be missing");
  return std::move(decoded.tokenIds);
}

}  // namespace corvane
