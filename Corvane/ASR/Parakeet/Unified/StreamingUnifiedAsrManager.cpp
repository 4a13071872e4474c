/*
 * Turns appended audio into a growing transcript: samples are buffered, the windower says when a
 * window is ready, and the window passes through mel extraction, the encoder and the RNN-T
 * decoder. Positions are counted from the stream's start, and each audio buffer remembers the
 * global position of its first sample, so it can be trimmed freely. Without boosting, pieces go
 * straight to `transcriptCache_`; with it they wait in `vocabTimings_` until a segment is rescored
 * into `rescoredTranscript_`. Models must be loaded before audio is processed. The mutex is
 * recursive because locked methods call one another.
 */
#include "Corvane/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include <algorithm>
#include <cmath>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// A timing that overlaps the next one's start ends there, never before its own start.
void appendClamped(std::vector<TokenTiming>& timings, TokenTiming timing) {
  // If the last timing is 1.00 to 1.08 s and the new one starts at 1.04, the last now ends at
  // 1.04. Two tokens of the same frame share a start, so the earlier one gets zero length.
  if (!timings.empty() && timings.back().endTime > timing.startTime)
    timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
  timings.push_back(std::move(timing));
}

// No separator is needed: a piece that begins a word carries its own leading space.
std::string concatenatedPieces(std::span<const TokenTiming> timings) {
  std::string text;
  for (const TokenTiming& timing : timings) text += timing.token;
  return text;
}

// Moves the samples and their global start together, so that samples[i] remains global sample
// globalStart + i. `count` must lie between 0 and the buffer's size.
void dropFront(std::vector<float>& samples, int64_t& globalStart, int64_t count) {
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
  globalStart += count;
}

}  // namespace

// The comma expression validates the configuration before it is copied; `config_` is declared
// ahead of the windower, so a bad configuration throws before a windower is built from it.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_((config.validate(), config)),
      encoderPrecision_(encoderPrecision),
      windower_{config},
      mlConfiguration_(
          configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {
}

std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                            const std::optional<MLModelConfiguration>& configuration,
                                            const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  // The new configuration stays stored even if the loading below fails.
  if (configuration) mlConfiguration_ = *configuration;
  const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const ModelBundlePlan plan = UnifiedModels::streamingPlan(config_, encoderPrecision_);
  ModelHub::loadWithRecovery<bool>(plan.repo, root, plan.requiredFiles(), plan.variant, DownloadConfig::default_(),
                                   progressHandler, [&] {
                                     loadModelsFrom(plan.folder(root));
                                     return true;
                                   });
}

void StreamingUnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
  UnifiedModels models = UnifiedModels::load(UnifiedModels::streamingPlan(config_, encoderPrecision_), folder,
                                             mlConfiguration_, encoderPrecision_, logger_);
  // Everything that can fail is built in locals first, so a failed load leaves the previous models
  // in use. The buffered audio, the windower and the transcript are not touched, but the decoder
  // is a new one.
  auto decoder = std::make_unique<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config_);
  auto melExtractor = std::make_unique<UnifiedMelExtractor>(config_.melFeatures, config_.windowSamples());
  models_ = std::move(models);
  rnntDecoder_ = std::move(decoder);
  melExtractor_ = std::move(melExtractor);
  logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config) {
  std::lock_guard lock(mutex_);
  const std::size_t terms = vocabulary.terms.size();
  // The session is complete before emplace destroys the old one, so an error while building it
  // leaves the old one in place.
  vocabularyBoosting_.emplace(VocabularyBoostingSession(
      std::move(vocabulary), ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig())));
  vocabAudio_.clear();
  // Rescoring audio starts at the end of what has been received: with 32,000 samples trimmed and
  // 48,000 held, at 80,000. Tokens still to be decoded from earlier audio then start before it,
  // and rescoreSegment keeps their text as decoded.
  vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<int64_t>(samples_.size());
  // Once a session exists, transcript() no longer reads `transcriptCache_`, so the text so far has
  // to move over or it would vanish.
  rescoredTranscript_ += transcriptCache_;
  transcriptCache_.clear();
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  const std::vector<float> converted = audioConverter_.resampleBuffer(buffer);
  samples_.insert(samples_.end(), converted.begin(), converted.end());
  // A second copy is kept because `samples_` is trimmed as windows are consumed, while a rescoring
  // segment needs a longer stretch.
  if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::requireModels() const {
  if (!melExtractor_ || !models_ || !rnntDecoder_) throw ASRError::notInitialized();
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("processBufferedAudio");
  requireModels();
  processWindows(false);
}

std::string StreamingUnifiedAsrManager::finish() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("finish");
  requireModels();
  processWindows(true);
  return transcript();
}

void StreamingUnifiedAsrManager::processWindows(bool isFinal) {
  // The first argument is the total received, trimmed samples included. The loop advances through
  // the commit in processWindow; a window that throws before it is planned again.
  while (const auto plan = windower_.peek(samplesGlobalStart_ + static_cast<int64_t>(samples_.size()), isFinal)) {
    processWindow(*plan);
    trimSamples();
  }
  rescoreSegment(isFinal);
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
  const int64_t localStart = plan.windowStart - samplesGlobalStart_;
  const int64_t localEnd = plan.windowEnd - samplesGlobalStart_;
  if (localStart < 0 || localEnd > static_cast<int64_t>(samples_.size()))
    throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
  // A short window is padded with zeros to the full size, and its real length is passed on
  // separately. The copy relies on a plan never being longer than windowSamples().
  std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
  std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, window.begin());
  auto [mel, melLength] = melExtractor_->features(window, localEnd - localStart);
  const auto output = models_->encoder->prediction(UnifiedEncoderFeatureProvider(mel, melLength));
  const auto encoded = output.multiArray("encoder");
  const auto encodedLength = output.multiArray("encoder_length");
  if (!encoded || !encodedLength || encoded->shape().size() != 3)
    throw ASRError::processingFailed("Unified encoder failed to produce output");

  // The reported length is limited to the tensor's frame axis, so decoding cannot run past the
  // encoder's output.
  const int64_t validFrames =
      std::clamp<int64_t>(static_cast<int64_t>(encodedLength->value(0)), 0, encoded->shape()[2]);
  // Both bounds are relative to the window. With a start frame of 100, 170 frames decoded so far,
  // 200 valid frames and 13 of right context, frames 70 to 186 are decoded and `decodedFrames`
  // becomes 287. The frames before 70 only served the encoder as context.
  const int64_t decodeStart = windower_.decodedFrames - plan.startFrame;
  const int64_t decodeEnd = validFrames - plan.rightContextFrames;
  std::vector<UnifiedRnntDecoder::Emission> emissions;
  // A window without new frames, or one that starts after the first undecoded frame, is not
  // decoded. It is still committed, and `decodedFrames` stays put.
  const bool decodes = decodeStart >= 0 && decodeEnd > decodeStart;
  if (decodes) emissions = rnntDecoder_->decode(*encoded, decodeStart, decodeEnd, plan.startFrame);

  // The window is decoded: from here on nothing fails.
  windower_.commit(plan);
  if (!decodes) return;
  windower_.decodedFrames = plan.startFrame + decodeEnd;
  // With 1,280 samples a frame at 16,000 Hz, for example, a frame lasts 0.08 s and a token at
  // frame 25 spans 2.00 to 2.08 s.
  const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
  for (const auto& emission : emissions) {
    const auto piece = models_->tokenizer->piece(emission.token);
    if (!piece) continue;
    const double start = secondsPerFrame * static_cast<double>(emission.frame);
    TokenTiming timing{pieceText::replaceWordBoundary(*piece), static_cast<int>(emission.token), start,
                       start + secondsPerFrame, emission.prob};
    // This copies the timing, which the next step may move from. Consumers of timings therefore
    // get the decoded pieces, not rescored text.
    appendClamped(pendingTokenTimings_, timing);
    if (vocabularyBoosting_) {
      appendClamped(vocabTimings_, std::move(timing));
    } else {
      transcriptCache_ += timing.token;
    }
  }
  if (!emissions.empty() && partialCallback_) callbackGuard_.call(partialCallback_, transcript());
}

void StreamingUnifiedAsrManager::trimSamples() {
  // One window's length is kept behind the consumed position, since the next window reaches back
  // for left context. With a window of 100,000, 250,000 consumed and a buffer starting at 120,000,
  // the first 30,000 samples go. Early in the stream the difference is negative and nothing is
  // dropped.
  const int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
  const int64_t drop = keepFrom - samplesGlobalStart_;
  if (drop > 0 && drop <= static_cast<int64_t>(samples_.size())) dropFront(samples_, samplesGlobalStart_, drop);
}

void StreamingUnifiedAsrManager::rescoreSegment(bool force) {
  if (!vocabularyBoosting_) return;
  const auto retained = static_cast<int64_t>(vocabAudio_.size());
  if (vocabTimings_.empty()) {
    // With no token waiting, only the last window's length of audio is kept: audio that is
    // received but not yet decoded may still yield tokens that need it.
    if (retained > config_.windowSamples())
      dropFront(vocabAudio_, vocabAudioGlobalStart_, retained - config_.windowSamples());
    return;
  }
  if (!force && static_cast<double>(retained) < static_cast<double>(config_.sampleRate) * vocabSegmentSeconds_) return;
  const auto cut = vocabSegmentCut(vocabTimings_, force);
  if (!cut) return;

  const std::span<const TokenTiming> segment(vocabTimings_.data(), *cut);
  const std::string text = concatenatedPieces(segment);
  const std::vector<TokenTiming> local =
      segmentLocalTimings({segment.begin(), segment.end()},
                          static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate));
  // The decoded text is the fallback when the segment is not rescored.
  std::string appended = text;
  // A segment that began before the retained audio cannot be heard again: kept as decoded.
  if (local.size() == *cut) {
    // The leading space is put back so that the segment does not run into the last word of the one
    // before.
    if (auto rescored = vocabularyBoosting_->rescore(text, local, vocabAudio_))
      appended = (text.starts_with(' ') ? " " : "") + rescored->text;
  }
  rescoredTranscript_ += appended;
  // The text has moved to `rescoredTranscript_`, so its timings must go or transcript() would show
  // it twice. `segment` points into this vector and is invalid from here on.
  vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));

  // Only a forced cut empties the list, since an unforced one leaves at least one timing behind.
  if (vocabTimings_.empty()) {
    dropFront(vocabAudio_, vocabAudioGlobalStart_, static_cast<int64_t>(vocabAudio_.size()));
  } else {
    // Audio is kept from one second before the next waiting token: for a start of 14.5 s at 16,000
    // Hz, from sample 216,000. A token in the first second gives a negative position, and nothing
    // is dropped.
    const auto keepFrom = static_cast<int64_t>(
        std::floor((vocabTimings_.front().startTime - vocabPreRollSeconds_) * static_cast<double>(config_.sampleRate)));
    if (vocabAudioGlobalStart_ < keepFrom)
      dropFront(vocabAudio_, vocabAudioGlobalStart_,
                std::min<int64_t>(static_cast<int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
  }
  // processWindow has already reported the decoded text, so only a changed one is worth another
  // call.
  if (appended != text && partialCallback_) callbackGuard_.call(partialCallback_, transcript());
}

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                       bool force) {
  if (timings.empty()) return std::nullopt;
  if (force) return timings.size();
  // The last word stays behind because more of its pieces may follow: " hel", "lo", " wor" gives
  // 2. Index 0 is left out, as a cut there would take nothing.
  for (std::size_t i = timings.size(); i-- > 1;)
    if (timings[i].token.starts_with(' ')) return i;
  return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
  std::vector<TokenTiming> local;
  for (const TokenTiming& timing : timings) {
    // A skipped timing makes the result shorter than the input, which is how rescoreSegment
    // notices that part of the segment's audio is gone.
    if (timing.startTime < segmentStartSeconds) continue;
    TokenTiming moved = timing;
    moved.startTime = timing.startTime - segmentStartSeconds;
    moved.endTime = std::max(timing.endTime - segmentStartSeconds, 0.0);
    local.push_back(std::move(moved));
  }
  return local;
}

// The caller must hold the lock. With boosting, tokens that still wait for their segment appear as
// decoded.
std::string StreamingUnifiedAsrManager::transcript() const {
  if (!vocabularyBoosting_) return pieceText::trimHorizontalWhitespace(transcriptCache_);
  return pieceText::trimHorizontalWhitespace(rescoredTranscript_ + concatenatedPieces(vocabTimings_));
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return transcript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
  std::lock_guard lock(mutex_);
  std::vector<TokenTiming> taken(pendingTokenTimings_.begin(), pendingTokenTimings_.end());
  // A timing handed out can no longer be shortened by the token that follows it, so the last one
  // taken keeps its full frame.
  pendingTokenTimings_.clear();
  return taken;
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
  // This drains the same list as consumeTokenTimings, and words are built from the tokens taken in
  // this call alone.
  return buildWordTimings(consumeTokenTimings());
}

void StreamingUnifiedAsrManager::reset() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("reset");
  samples_.clear();
  samplesGlobalStart_ = 0;
  windower_ = UnifiedStreamingWindower{config_};
  transcriptCache_.clear();
  pendingTokenTimings_.clear();
  rescoredTranscript_.clear();
  vocabTimings_.clear();
  vocabAudio_.clear();
  vocabAudioGlobalStart_ = 0;
  // The decoder carries state from window to window, which must not leak into the next stream.
  if (rnntDecoder_) rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  try {
    reset();
  } catch (...) {
    // Releasing the models never fails.
  }
  // Processing calls throw notInitialized from here until models are loaded again. The boosting
  // session, the callback and the configuration stay.
  models_.reset();
  rnntDecoder_.reset();
  melExtractor_.reset();
  logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

}  // namespace corvane
