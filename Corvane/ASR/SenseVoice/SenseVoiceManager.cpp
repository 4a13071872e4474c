/*
 * Turns samples into text: the recording is cut into overlapping windows, each window becomes
 * features, then scores per position, then collapsed ids that carry their place in the recording,
 * and the joined ids are spelled out through the vocabulary. The sample on each id is what lets
 * the join keep a shared stretch only once. Models, language and text normalisation are const
 * after construction. The span overload of transcribe holds the mutex for its whole run, and the
 * private steps rely on it and take no lock themselves.
 */
#include "Corvane/ASR/SenseVoice/SenseVoiceManager.hpp"

#include <algorithm>
#include <functional>
#include <regex>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/LogitsArgmax.hpp"
#include "Corvane/ASR/Shared/WaveformFeatures.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;

namespace {

const AppLogger& senseVoiceManagerLogger() {
  static const AppLogger instance("SenseVoiceManager");
  return instance;
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const ProgressHandler& progressHandler) {
  return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler));
}

// Conversion finishes before the other overload takes the mutex. Locking here as well would
// deadlock, because std::mutex is not recursive.
std::string SenseVoiceManager::transcribe(const fs::path& audioURL) {
  return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  // Windows are 1,680,000 samples long and start every 1,603,200, so the second one starts 76,800
  // samples before the first ends and the two are cut at sample 1,641,600.
  const AudioWindows::WindowPlan plan{
      .windowSamples = SenseVoiceConfig::windowSamples,
      .hopSamples = SenseVoiceConfig::windowSamples - SenseVoiceConfig::windowOverlapSamples,
      .splitOverlapSamples = SenseVoiceConfig::windowOverlapSamples,
      .shortestSamples = SenseVoiceConfig::shortestWindowSamples};
  // The window's start goes along with its samples so that ids from different windows are placed
  // on one time line, which the join compares.
  const std::function<std::optional<std::vector<PlacedToken>>(SampleWindow, bool)> decodeOne = [&](SampleWindow window,
                                                                                                   bool lastResort) {
    return decodeWindow(
        audio.subspan(static_cast<std::size_t>(window.start), static_cast<std::size_t>(window.length())), window.start,
        lastResort);
  };
  const auto tokens = AudioWindows::decodeJoinedAtCuts<PlacedToken>(
      static_cast<int64_t>(audio.size()), plan, decodeOne, [](const PlacedToken& token) { return token.sample; });
  std::vector<int> ids;
  for (const PlacedToken& token : tokens) ids.push_back(token.tokenId);
  return decode(ids);
}

// An empty vector is a valid result, while nullopt makes the caller halve the window and decode
// both parts. The last resort therefore has to return a value, or the halving would go on.
std::optional<std::vector<SenseVoiceManager::PlacedToken>> SenseVoiceManager::decodeWindow(std::span<const float> audio,
                                                                                           int64_t firstSample,
                                                                                           bool lastResort) const {
  if (audio.empty()) return std::vector<PlacedToken>{};  // no samples, no frames: the models take no empty input
  const auto features =
      WaveformFeatures::run(*models_.preprocessor, audio, SenseVoiceConfig::waveformScale, "SenseVoice");
  int64_t frames = WaveformFeatures::frameCount(*features);
  if (frames > SenseVoiceConfig::maxFrames) {
    if (!lastResort) return std::nullopt;
    senseVoiceManagerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                                      std::to_string(SenseVoiceConfig::maxFrames) + " frames");
    frames = SenseVoiceConfig::maxFrames;
  }
  const auto logits = runEncoder(*features, frames);
  // The encoder reads a padded bucket, so positions past the real frames must not be decoded. With
  // 300 frames in the 512 bucket, at most the first 304 positions count.
  const int64_t positions = std::min<int64_t>(logits->shape().at(1), frames + SenseVoiceConfig::numQueryTokens);
  const std::vector<int> best = LogitsArgmax::argmaxPerFrame(*logits, static_cast<int>(positions));
  // Greedy CTC: a blank between two equal ids keeps both.
  std::vector<PlacedToken> tokens;
  // No index is negative, so the first position is never taken for a repeat.
  int previous = -1;
  for (int64_t p = 0; p < positions; ++p) {
    const int id = best[static_cast<std::size_t>(p)];
    // The query positions come before frame 0 and are clamped to the window's first sample;
    // position 54 is frame 50, 48,000 samples further on. In a later window the query ids thus lie
    // before the cut, and the join drops them.
    if (id != SenseVoiceConfig::blankId && id != previous)
      tokens.push_back({id, firstSample + std::max<int64_t>(0, p - SenseVoiceConfig::numQueryTokens) *
                                              SenseVoiceConfig::featureHopSamples});
    // Blanks are remembered too: 7 7 0 7 gives 7 7, where skipping the blank would give a single
    // 7.
    previous = id;
  }
  return tokens;
}

std::shared_ptr<MLMultiArray> SenseVoiceManager::runEncoder(const MLMultiArray& features, int64_t frames) const {
  auto scalar = WaveformFeatures::scalarInt32;
  // The features are padded to the bucket length, but speech_lengths carries the unpadded count.
  // Callers keep `frames` within 1,800, the largest bucket.
  const MLDictionaryFeatureProvider output = models_.encoder->prediction(MLDictionaryFeatureProvider{
      {"speech",
       WaveformFeatures::padded(features, frames, SenseVoiceConfig::pickBucket(frames), SenseVoiceConfig::featureDim)},
      {"speech_lengths", scalar(frames)},
      {"language", scalar(language_)},
      {"textnorm", scalar(textNorm_)}});
  auto logits = output.multiArray("ctc_logits");
  if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
  return logits;
}

// Ids absent from the vocabulary add nothing to the text. Pieces are concatenated before tags are
// removed, so a tag spread over several pieces still matches.
std::string SenseVoiceManager::decode(const std::vector<int>& tokenIds) const {
  std::string text;
  for (const int id : tokenIds)
    if (const auto found = models_.vocabulary.find(id); found != models_.vocabulary.end()) text += found->second;
  text = pieceText::trimHorizontalWhitespace(pieceText::replaceWordBoundary(text));
  static const std::regex tag(R"(<\|[^|]*\|>)");
  // The second trim is needed because removing a leading tag can expose a space: "<|x|> hello"
  // becomes " hello" first.
  return pieceText::trimHorizontalWhitespace(std::regex_replace(text, tag, ""));
}

}  // namespace corvane
