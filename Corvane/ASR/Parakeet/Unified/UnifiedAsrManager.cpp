/*
 * Turns whole audio clips into text by cutting them into overlapping windows, decoding each window
 * alone and merging the tokens. The direct transcribe calls and the route of appendAudio()
 * followed by finish() both end in transcribeLocked(), which gets the tokens from decodeClip(),
 * turns their ids into text and, when boosting is configured, rescores it. A load has to succeed
 * first, because transcribeLocked() throws without models_. One recursive mutex guards the models,
 * the audio buffer and the last transcript, so a method holding it can call another that locks it
 * again.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include <algorithm>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/ChunkMerging.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// Every unified recognizer's configuration when the caller gives none.
MLModelConfiguration unifiedBatchDefaultConfiguration(std::optional<MLModelConfiguration> configuration) {
  if (configuration) return *configuration;
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Ids outside the range of int are dropped, because narrowing them could land on the id of a
// different piece.
AsrVocabulary unifiedVocabularyOf(const Tokenizer& tokenizer) {
  AsrVocabulary vocabulary;
  for (const auto& [id, piece] : tokenizer.vocabulary())
    if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max())
      vocabulary.emplace(static_cast<int>(id), piece);
  return vocabulary;
}

}  // namespace

// The comma expression validates before config_ is copied, so a bad geometry throws before layout_
// exists; the layout divides by frameSamples, which validation has made positive.
UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_((config.validate(), config)),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(unifiedBatchDefaultConfiguration(std::move(configuration))) {}

std::string UnifiedAsrManager::displayName() const { return "Parakeet Unified 0.6B (offline 15s batch)"; }

// Returns a copy made under the lock, since loadModels() can replace the stored configuration from
// another thread.
MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

void UnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                   const std::optional<MLModelConfiguration>& configuration,
                                   const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  // Stored before loading starts, because loadModelsFrom() reads mlConfiguration_ and not a
  // parameter. It stays in force for later loads that bring no configuration.
  if (configuration) mlConfiguration_ = *configuration;
  const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const ModelBundlePlan plan = UnifiedModels::offlinePlan(encoderPrecision_);
  ModelHub::loadWithRecovery<bool>(plan.repo, root, plan.requiredFiles(), plan.variant, DownloadConfig::default_(),
                                   progressHandler, [&] {
                                     // Locks mutex_ a second time while this method holds it,
                                     // which works only because the mutex is recursive.
                                     loadModelsFrom(plan.folder(root));
                                     return true;
                                   });
}

void UnifiedAsrManager::loadModelsFrom(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
  UnifiedModels models = UnifiedModels::load(UnifiedModels::offlinePlan(encoderPrecision_), folder, mlConfiguration_,
                                             encoderPrecision_, logger_);
  // The new parts are built in locals first: an exception here leaves the members as they were, so
  // a failed reload keeps the recognizer that was loaded before.
  auto decoder = std::make_unique<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config_);
  auto melExtractor = std::make_unique<UnifiedMelExtractor>(config_.melFeatures, 15 * config_.sampleRate);
  // Has to come before models is moved from, as it reads the tokenizer through it.
  vocabulary_ = unifiedVocabularyOf(*models.tokenizer);
  models_ = std::move(models);
  rnntDecoder_ = std::move(decoder);
  melExtractor_ = std::move(melExtractor);
  logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config) {
  std::lock_guard lock(mutex_);
  // Counted here because the vocabulary is moved into the session before the log line needs the
  // number.
  const std::size_t terms = vocabulary.terms.size();
  // The session is constructed as a temporary before emplace() destroys the old one; passing the
  // arguments straight to emplace() would lose the old session if the constructor threw.
  vocabularyBoosting_.emplace(VocabularyBoostingSession(
      std::move(vocabulary), ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig())));
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

// Decodes samples [start, end) on their own and returns tokens whose frames count from the
// beginning of the clip. The range must lie within samples and be no longer than the extractor's
// window, or the copy would run past the buffer.
std::vector<ChunkToken> UnifiedAsrManager::decodeWindow(std::span<const float> samples, int64_t start, int64_t end) {
  if (!melExtractor_ || !models_ || !rnntDecoder_) throw ASRError::notInitialized();
  // The window keeps its full size and a short range is followed by zeros. With the defaults the
  // extractor is built for 15 × 16000 = 240000 samples, while a layout window has at most 239360.
  std::vector<float> window(static_cast<std::size_t>(melExtractor_->windowSamples()), 0.0f);
  std::copy(samples.begin() + start, samples.begin() + end, window.begin());
  // The real length goes along with the padded window, so the extractor can tell audio from the
  // zeros after it.
  auto [mel, melLength] = melExtractor_->features(window, end - start);
  const auto output = models_->encoder->prediction(UnifiedEncoderFeatureProvider(mel, melLength));
  const auto encoded = output.multiArray("encoder");
  const auto encodedLength = output.multiArray("encoder_length");
  if (!encoded || !encodedLength || encoded->shape().size() != 3)
    throw ASRError::processingFailed("Unified encoder failed to produce output");

  // Clears the state left by the previous window; otherwise the result would depend on what was
  // decoded before.
  rnntDecoder_->reset();
  // The length reported by the model is clamped to the third dimension of its output, so the
  // decoder is not asked for frames beyond the array.
  const int64_t validFrames =
      std::clamp<int64_t>(static_cast<int64_t>(encodedLength->value(0)), 0, encoded->shape()[2]);
  std::vector<ChunkToken> tokens;
  // The last argument shifts frames from window to clip time. With the defaults windows advance by
  // 239360 - 32000 = 207360 samples, so for a window starting there the offset is 207360 / 1280 =
  // 162 frames.
  for (const auto& emission : rnntDecoder_->decode(*encoded, 0, validFrames, start / config_.frameSamples))
    tokens.push_back({emission.token, emission.frame, emission.prob, 0});
  return tokens;
}

// Folds the windows from left to right into one token list, merging each new window into what came
// before. An empty clip has no windows and gives an empty list.
std::vector<ChunkToken> UnifiedAsrManager::decodeClip(std::span<const float> samples) {
  // Two seconds, the same overlap UnifiedBatchLayout aims for; a change to one needs the other
  // changed too.
  const ChunkMerging merging(2.0);
  const auto spliceSafe = ChunkMerging::spliceSafeTokenIds(vocabulary_);
  const auto caseVariants = ChunkMerging::caseVariantCanonicalIds(vocabulary_);
  const auto total = static_cast<int64_t>(samples.size());
  std::vector<ChunkToken> merged;
  for (const int64_t start : layout_.chunkStarts(total)) {
    std::vector<ChunkToken> window = decodeWindow(samples, start, std::min(total, start + layout_.windowSamples()));
    // While nothing has been recognized yet, for example after silent opening windows, the next
    // window is taken as it is, since there is no seam to align.
    merged = merged.empty() ? std::move(window) : merging.mergeChunks(merged, window, spliceSafe, caseVariants);
  }
  // Stable, because several tokens can share a frame and must keep the order they were emitted in,
  // or the pieces of a word could swap. tokenTimings() also relies on rising timestamps.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
  return merging.collapseSeamWordDuplicates(merged, vocabulary_);
}

// Works in one pass, giving each token a one-frame span and shortening the previous one when they
// overlap. At 0.08 s per frame, tokens on frames 5 and 6 get 0.40 to 0.48 and 0.48 to 0.56; two
// tokens on frame 5 leave the first with zero length at 0.40.
std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<ChunkToken>& tokens, double secondsPerFrame,
                                                         const AsrVocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
  std::vector<TokenTiming> timings;
  for (const ChunkToken& token : tokens) {
    const auto piece = vocabulary.find(static_cast<int>(token.token));
    // The second test catches a 64-bit token id that was narrowed to int and happened to match
    // another piece.
    if (piece == vocabulary.end() || token.token != piece->first) continue;
    const double start = secondsPerFrame * static_cast<double>(token.timestamp);
    if (!timings.empty() && timings.back().endTime > start)
      timings.back().endTime = std::max(start, timings.back().startTime);
    timings.push_back({pieceText::replaceWordBoundary(piece->second), static_cast<int>(token.token), start,
                       start + secondsPerFrame, token.confidence});
  }
  // The last token's frame can reach past the end of the audio, as frames are longer than a
  // sample; only its end is moved, and never before its start.
  if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration)
    timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
  return timings;
}

// Shared core of the transcribing methods. The caller must hold mutex_, as this reads the models
// and changes the decoder's state.
UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeLocked(std::span<const float> samples,
                                                                                bool withTimings) {
  if (!models_) throw ASRError::notInitialized();
  const std::vector<ChunkToken> tokens = decodeClip(samples);
  std::vector<int64_t> ids;
  for (const ChunkToken& token : tokens) ids.push_back(token.token);
  TranscriptionWithTimings result{models_->tokenizer->decode(ids), {}};
  // Boosting needs the timings to match text with audio, so they are computed for it even when the
  // caller wants only text, and cleared again below.
  if (withTimings || vocabularyBoosting_) {
    // 1280 / 16000 = 0.08 s with the defaults.
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    result.tokenTimings = tokenTimings(tokens, secondsPerFrame, vocabulary_,
                                       static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate));
  }
  if (vocabularyBoosting_) {
    // An empty result keeps the decoded text.
    if (auto rescored = vocabularyBoosting_->rescore(result.text, result.tokenTimings, samples))
      result.text = std::move(rescored->text);
  }
  if (!withTimings) result.tokenTimings.clear();
  return result;
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  return transcribeLocked(samples, false).text;
}

std::string UnifiedAsrManager::transcribe(const platform::audio::AudioPCMBuffer& buffer) {
  // Resampling happens before the lock is taken, so a long conversion does not hold up other
  // callers.
  const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  return transcribe(samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  return transcribeLocked(samples, true);
}

void UnifiedAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

void UnifiedAsrManager::processBufferedAudio() {}

// The order matters: the buffer is cut only after transcription succeeded, and the callback comes
// last, so it already sees the new transcript and a shortened buffer. It runs with mutex_ held, so
// calls from other threads wait until it returns.
std::string UnifiedAsrManager::finish() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("finish");
  // Only the audio transcribed leaves the buffer.
  const auto transcribed = static_cast<std::ptrdiff_t>(bufferedSamples_.size());
  std::string text =
      transcribeLocked(std::span<const float>(bufferedSamples_.data(), bufferedSamples_.size()), false).text;
  bufferedSamples_.erase(bufferedSamples_.begin(), bufferedSamples_.begin() + transcribed);
  lastTranscript_ = text;
  if (partialCallback_) callbackGuard_.call(partialCallback_, text);
  return text;
}

// Drops the collected audio and the last transcript but keeps the models, so recognition can go on
// without another load.
void UnifiedAsrManager::reset() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("reset");
  bufferedSamples_.clear();
  lastTranscript_.clear();
  if (rnntDecoder_) rnntDecoder_->reset();
}

// Releases what loading created and clears the stream state through reset(). The boosting session,
// the callback and the model configuration are kept, and a new load is needed before the next
// transcription.
void UnifiedAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  try {
    reset();
  } catch (...) {
    // Releasing the models never fails.
  }
  models_.reset();
  rnntDecoder_.reset();
  melExtractor_.reset();
  vocabulary_.clear();
  logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Changed by finish(), reset() and cleanup(); the direct transcribe calls leave it alone.
std::string UnifiedAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return lastTranscript_;
}

}  // namespace corvane
