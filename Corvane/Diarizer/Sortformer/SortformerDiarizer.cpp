/*
 * Turns audio into speaker probabilities in stages that share `stream_` and `state_`. Samples
 * collect in `audioBuffer`, become mel frames in `featureBuffer`, and are cut into overlapping
 * windows for the model. The state updater then splits each model output into confirmed and
 * tentative frames while it moves the speaker cache and FIFO on, and the timeline receives the
 * result. Streaming calls and enrollment share this path, while `processComplete` takes its
 * windows from a feature loader and rebuilds the timeline at the end. A model has to be installed
 * before chunks can run, and installing one clears audio added earlier. Methods ending in `Locked`
 * expect the caller to hold `mutex_`, which is not recursive.
 */
#include "Corvane/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

namespace {

DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig config, std::int64_t numSpeakers) {
  config.numSpeakers = numSpeakers;
  return config;
}

// Lets validation run inside the constructor's initializer list, so a bad configuration throws
// before any member is built from it.
SortformerConfig validated(SortformerConfig config) {
  config.validate();
  return config;
}

std::string who(const std::optional<std::string>& name) { return name ? "named '" + *name + "'" : "(no name)"; }

}  // namespace

// `config_` is declared ahead of the members built from it, and members initialize in declaration
// order, so moving it down in the class would hand them an unset configuration. The mel stream is
// reset last because its padding depends on `melSpectrogram_`. No lock is needed: no other thread
// can hold the object yet.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : config_(validated(std::move(config))),
      stateUpdater_(config_),
      timeline_(std::make_shared<DiarizerTimeline>(withSpeakers(std::move(timelineConfig), config_.numSpeakers))),
      state_(config_),
      melSpectrogram_(makeSortformerMelSpectrogram(config_)) {
  resetMelStreamLocked();
}

// Defaulted here and not in the header, where `AudioMelSpectrogram` is only forward-declared:
// `unique_ptr` needs the complete type to destroy it.
SortformerDiarizer::~SortformerDiarizer() = default;

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  // Loading happens before the lock is taken, so other calls can go on with the previous model
  // until `install` swaps it.
  SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
  // Read before `models` is moved from below.
  const double duration = models.compilationDuration();
  checkConfigMatch(models);
  install(std::move(models));
  logger_.info("Sortformer initialized in " + StringUtils::formatted("%.2f", duration) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
  checkConfigMatch(models);
  install(std::move(models));
  logger_.info("Sortformer initialized with pre-loaded models");
}

// The new model starts with an empty cache and a timeline without its speakers, so voices enrolled
// before this call have to be enrolled again. All three changes happen under one lock, so no other
// call sees the new model with the old state.
void SortformerDiarizer::install(SortformerModels models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
}

// A mismatch is only logged and the install goes on. Models that carry no embedded configuration
// skip the comparison.
void SortformerDiarizer::checkConfigMatch(const SortformerModels& models) const {
  const auto embedded = models.embeddedConfig();
  if (!embedded) return;
  // Initialized by position, so the order of these five values has to follow the fields of
  // `EmbeddedConfig`. Only these window, FIFO and cache sizes are compared; a difference in
  // thresholds or precision goes unreported.
  const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                              config_.fifoLen, config_.spkcacheLen};
  if (mine == *embedded) return;
  const auto describeConfig = [](const SortformerModels::EmbeddedConfig& c) {
    return "(chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
           ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
           ", spkcacheLen=" + std::to_string(c.spkcacheLen) + ")";
  };
  logger_.error(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
      "much slower diarization (issue #726). diarizer" +
      describeConfig(mine) + " vs model" + describeConfig(*embedded) +
      ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// Returns a copy taken under the lock, so the caller's snapshot does not change as later chunks
// run.
SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard lock(mutex_);
  return stream_.numFramesProcessed;
}

// For the presets' 0.08 s frame this is about 12.5 frames per second. It reads only the constant
// `config_`, so it takes no lock.
std::optional<double> SortformerDiarizer::modelFrameHz() const {
  return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

// `timeline_` is set once in the constructor and later reset or rebuilt in place, so a pointer
// obtained here keeps showing the current session.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

// An absent source rate means the samples are already at the configured rate. They are copied
// unchanged in that case, as they are when the rates match or the input is empty. The method uses
// only `config_`, which lets callers run it before they take the lock.
std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
  std::vector<float> copy(samples.begin(), samples.end());
  const auto rate = static_cast<double>(config_.sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == rate || copy.empty()) return copy;
  return AudioConverter(rate).resample(std::move(copy), *sourceSampleRate);
}

// Returns the audio and mel side to the start of a recording. The chunk index, the processed-frame
// count and `finalized` are left alone, so callers that begin a new session clear those
// themselves.
void SortformerDiarizer::resetMelStreamLocked() {
  stream_.featureBuffer.clear();
  stream_.startFeat = 0;
  stream_.lastAudioSample = 0;
  stream_.melFramesEmitted = 0;
  stream_.melInputExhausted = false;
  stream_.warnedDroppedAudio = false;
  stream_.realSamplesReceived = 0;
  // The left half of the first frame's window: mel frame k is centred on sample k × hop.
  stream_.audioBuffer.assign(static_cast<std::size_t>(melSpectrogram_->nFFT() / 2), 0.0f);
}

// Starts a new session on the stream and the timeline but leaves `state_` untouched; a caller that
// wants the cached voices gone replaces `state_` as well.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
  resetMelStreamLocked();
  stream_.diarizerChunkIndex = 0;
  stream_.numFramesProcessed = 0;
  stream_.finalized = false;
  timeline_->reset(keepingSpeakers);
  // Room for one whole window plus one more core, to save reallocations while streaming. With the
  // default sizes that is (112 + 48) × 128 = 20480 floats; the buffer may still grow past it.
  stream_.featureBuffer.reserve(
      static_cast<std::size_t>((config_.chunkMelFrames() + config_.coreFrames()) * config_.melFeatures));
}

// Returns false when the input is already closed, which tells `process` to stop without running
// chunks. The warning flag keeps a caller that goes on sending audio from filling the log; a mel
// stream reset rearms it.
bool SortformerDiarizer::intakeLocked(std::span<const float> samples) {
  if (stream_.melInputExhausted) {
    if (!stream_.warnedDroppedAudio) {
      stream_.warnedDroppedAudio = true;
      logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return false;
  }
  stream_.audioBuffer.insert(stream_.audioBuffer.end(), samples.begin(), samples.end());
  stream_.realSamplesReceived += static_cast<std::int64_t>(samples.size());
  preprocessAudioToFeaturesLocked();
  return true;
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
  const std::int64_t received = stream_.realSamplesReceived;
  // Half a window is enough for the first frame because the buffer already holds the left padding.
  // With a window of 400 and a stride of 160, 200 samples complete one frame, 359 still one, and
  // 360 complete the second.
  if (stream_.melInputExhausted || received < config_.melWindow / 2) return;
  // A frame is complete once its whole window lies inside the received samples.
  const std::int64_t available = (received - config_.melWindow / 2) / config_.melStride + 1;
  if (available > stream_.melFramesEmitted) emitMelFramesLocked(available - stream_.melFramesEmitted);
}

// Keeps `audioBuffer` aligned so that its first sample is where the next frame's input begins.
// Emitting 3 frames at a stride of 160 drops 480 samples; the rest stays because the following
// windows overlap it.
void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
  const auto result =
      melSpectrogram_->computeFlatTransposed(stream_.audioBuffer, stream_.lastAudioSample,
                                             AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
  const auto values = static_cast<std::size_t>(count * config_.melFeatures);
  // Copies no more than `count` frames, and no more than the front end returned, so the iterator
  // cannot run past `result.mel`.
  stream_.featureBuffer.insert(stream_.featureBuffer.end(), result.mel.begin(),
                               result.mel.begin() + static_cast<long>(std::min(values, result.mel.size())));
  const auto consumed = std::min(static_cast<std::size_t>(count * config_.melStride), stream_.audioBuffer.size());
  // Has to be read before the erase below. The next call passes this sample to the front end as
  // the one preceding its buffer, so pre-emphasis continues across the cut.
  if (consumed > 0) stream_.lastAudioSample = stream_.audioBuffer[consumed - 1];
  stream_.audioBuffer.erase(stream_.audioBuffer.begin(), stream_.audioBuffer.begin() + static_cast<long>(consumed));
  stream_.melFramesEmitted += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
  if (stream_.melInputExhausted) return;
  // Set before the early returns, so a session that received no audio is closed too. It also makes
  // a second call a no-op, which keeps the padding from being appended twice when
  // `finalizeSession` is retried after an error.
  stream_.melInputExhausted = true;
  const std::int64_t received = stream_.realSamplesReceived;
  if (received <= 0) return;
  const std::int64_t nFFT = melSpectrogram_->nFFT();
  // Counts the frames that fit once both half-windows of padding are included. If nFFT is 512,
  // 16000 samples give (16000 + 512 − 400) / 160 + 1 = 101 frames; streaming can have emitted 99
  // of them, which leaves 2.
  const std::int64_t total = (received + nFFT - config_.melWindow) / config_.melStride + 1;
  const std::int64_t remaining = total - stream_.melFramesEmitted;
  if (remaining <= 0) return;
  // The right half-window after the last sample. Decaying by the pre-emphasis factor,
  // it is silence once pre-emphasised, as the whole-recording front end pads.
  const float preemph = melSpectrogram_->preemph();
  float pad = stream_.audioBuffer.empty() ? 0 : stream_.audioBuffer.back();
  for (std::int64_t i = 0; i < nFFT / 2; ++i) {
    // With a factor of 0.97 and a last sample of 0.5, the first padded value is 0.485, and
    // pre-emphasis yields 0.485 − 0.97 × 0.5 = 0. Without pre-emphasis, plain zeros do the same.
    pad = preemph != 0 && !stream_.audioBuffer.empty() ? pad * preemph : 0;
    stream_.audioBuffer.push_back(pad);
  }
  emitMelFramesLocked(remaining);
}

// Each pass takes the core at `startFeat` with the context around it. With the default sizes the
// core is 48 mel frames, the left context 8 and the look-ahead 56, so the first chunk waits for
// 104 frames and later ones for 112. `startFeat` moves only after the model and the state update
// have succeeded, so an exception leaves that chunk in the buffer for the next call.
void SortformerDiarizer::runChunksLocked(ChunkRun& run, bool tail) {
  if (!models_) throw SortformerError::notInitialized();
  const std::int64_t sub = config_.subsamplingFactor;
  const std::int64_t mels = config_.melFeatures;
  const std::int64_t core = sub * config_.chunkLen;
  const std::int64_t left = sub * config_.chunkLeftContext;
  const std::int64_t dims = config_.preEncoderDims;
  while (true) {
    const std::int64_t available = static_cast<std::int64_t>(stream_.featureBuffer.size()) / mels;
    std::int64_t end = std::min(available, stream_.startFeat + core);
    std::int64_t right = sub * config_.chunkRightContext;
    // No new core frames are left; what remains in the buffer is at most left context already
    // processed.
    if (stream_.startFeat >= end) return;
    if (available < end + right) {
      // Only the end of the stream runs without its whole look-ahead.
      if (!tail) return;
      // The final chunk takes all remaining frames as core, so it can be longer than `chunkLen`.
      // With `startFeat` at 8 and 100 frames available, it confirms 92 frames in one run and still
      // fits the 112-frame window.
      end = available;
      right = 0;
    }
    // Checked between chunks, before anything of this chunk has changed, so a cancelled call can
    // be resumed.
    platform::net::checkCancellation();
    // The first chunk has nothing before it, so its left context is 0; later chunks get as much as
    // the buffer kept for them.
    const std::int64_t leftOffset = std::min(stream_.startFeat, left);
    const std::int64_t first = stream_.startFeat - leftOffset;
    const std::span<const float> slice(stream_.featureBuffer.data() + first * mels,
                                       static_cast<std::size_t>((end + right - first) * mels));
    const auto output = models_->runMainModel(slice, end + right - first, state_.spkcache.values(),
                                              state_.spkcacheLength(), state_.fifo.values(), state_.fifoLength());
    // Passes on only the rows the model reports as valid: a `chunkLength` of 7 keeps 7 × 512 =
    // 3584 values. A negative length is clamped to 0 before the cast, which would otherwise turn
    // it into a huge unsigned count.
    const auto kept = std::min(output.chunkEmbeddings.size(),
                               static_cast<std::size_t>(std::max<std::int64_t>(output.chunkLength, 0) * dims));
    // Contexts go from mel frames to diarization frames, the left rounded to the nearest and the
    // right rounded up. At a subsampling of 8, a left of 8 gives 1 and a right of 56 gives 7.
    const StreamingUpdateResult result =
        stateUpdater_.streamingUpdate(state_, std::span(output.chunkEmbeddings).first(kept), output.predictions,
                                      (leftOffset + sub / 2) / sub, (right + sub - 1) / sub);
    run.finalized.insert(run.finalized.end(), result.confirmed.values().begin(), result.confirmed.values().end());
    run.finalizedFrames += result.confirmedFrameCount();
    // Replaced and not appended: the next chunk's core covers this look-ahead again, so only the
    // newest tentative frames hold.
    run.tentative.assign(result.tentative.values().begin(), result.tentative.values().end());
    ++run.chunks;
    ++stream_.diarizerChunkIndex;
    // Keep only the next chunk's left context and what follows it.
    stream_.startFeat = end;
    // After the first default chunk `end` is 48, so 40 frames are dropped and `startFeat` goes
    // from 48 to 8, directly behind the kept left context. While `end` does not exceed the left
    // context, nothing is erased.
    const std::int64_t drop = end - left;
    if (drop >= 1) {
      stream_.featureBuffer.erase(stream_.featureBuffer.begin(),
                                  stream_.featureBuffer.begin() + static_cast<long>(drop * mels));
      stream_.startFeat -= drop;
    }
  }
}

// Moves the probabilities out of `run`, so a run can be delivered only once. The start frame is
// taken before the counter advances, and only finalized frames advance it: tentative ones are
// predicted again by the next chunk.
DiarizerTimelineUpdate SortformerDiarizer::deliverLocked(ChunkRun& run) {
  DiarizerChunkResult chunk;
  chunk.startFrame = stream_.numFramesProcessed;
  chunk.finalizedFrameCount = run.finalizedFrames;
  chunk.tentativeFrameCount = static_cast<std::int64_t>(run.tentative.size()) / config_.numSpeakers;
  chunk.finalizedPredictions = std::move(run.finalized);
  chunk.tentativePredictions = std::move(run.tentative);
  stream_.numFramesProcessed += run.finalizedFrames;
  return timeline_->addChunk(chunk);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
  ChunkRun run;
  try {
    runChunksLocked(run, false);
  } catch (...) {
    // The chunks that ran have moved the speaker cache on: their frames must not be lost.
    if (run.chunks > 0) deliverLocked(run);
    throw;
  }
  if (run.chunks == 0) return std::nullopt;
  return deliverLocked(run);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Resampling is done before the lock is taken, so a long piece does not hold up other calls.
  const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  intakeLocked(normalized);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
  std::lock_guard lock(mutex_);
  return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
  const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  if (!intakeLocked(normalized)) return std::nullopt;
  return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
  std::lock_guard lock(mutex_);
  // Checked before the padding, so a call without a model throws while the input is still open.
  if (!models_) throw SortformerError::notInitialized();
  if (stream_.finalized) return std::nullopt;
  padAndEmitRemainingMelLocked();
  ChunkRun run;
  try {
    runChunksLocked(run, true);
  } catch (...) {
    // `finalized` stays false here, so calling again resumes at the chunk that failed.
    if (run.chunks > 0) deliverLocked(run);
    throw;
  }
  std::vector<float> final = std::move(run.finalized);
  // No look-ahead will follow, so tentative frames become final. If this call ran chunks, their
  // last tentative frames replace those in the timeline; if it ran none, the timeline's own are
  // the latest.
  const std::vector<float> remainder = run.chunks > 0 ? run.tentative : timeline_->tentativePredictions();
  final.insert(final.end(), remainder.begin(), remainder.end());
  // `remainder` holds one value per speaker and frame: 8 values with 4 speakers add 2 frames.
  stream_.numFramesProcessed += run.finalizedFrames + static_cast<std::int64_t>(remainder.size()) / config_.numSpeakers;
  std::optional<DiarizerTimelineUpdate> update;
  if (!final.empty()) update = timeline_->addPredictions(std::move(final), {});
  timeline_->finalize();
  stream_.finalized = true;
  return update;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, const DiarizerProgressCallback& progressCallback) {
  const std::vector<float> audio = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  if (!models_) throw SortformerError::notInitialized();
  // Right after initialize, reset or an enrollment nothing has been streamed: keep
  // the enrolled voices.
  const bool keep =
      keepingEnrolledSpeakers.value_or(stream_.realSamplesReceived == 0 && stream_.diarizerChunkIndex == 0);
  // `keep` had to be worked out first, since `resetBuffersLocked` zeroes both counters it depends
  // on. After an earlier `processComplete` that ran chunks, the chunk index is above 0, so by
  // default the next recording starts with an empty cache.
  if (!keep) state_ = SortformerStreamingState(config_);
  resetBuffersLocked(keep);

  SortformerFeatureLoader loader(config_, audio);
  const std::int64_t sub = config_.subsamplingFactor;
  const auto total = static_cast<std::int64_t>(audio.size());
  std::vector<float> finalized, tentative;
  std::int64_t chunks = 0;
  // The same steps as in `runChunksLocked`, with the loader supplying the windows and their
  // contexts; a change to how model output is handled belongs in both places.
  while (auto chunk = loader.next()) {
    platform::net::checkCancellation();
    const auto output = models_->runMainModel(chunk->features.values(), chunk->chunkLength, state_.spkcache.values(),
                                              state_.spkcacheLength(), state_.fifo.values(), state_.fifoLength());
    const auto kept =
        std::min(output.chunkEmbeddings.size(),
                 static_cast<std::size_t>(std::max<std::int64_t>(output.chunkLength, 0) * config_.preEncoderDims));
    const StreamingUpdateResult result =
        stateUpdater_.streamingUpdate(state_, std::span(output.chunkEmbeddings).first(kept), output.predictions,
                                      (chunk->leftOffset + sub / 2) / sub, (chunk->rightOffset + sub - 1) / sub);
    finalized.insert(finalized.end(), result.confirmed.values().begin(), result.confirmed.values().end());
    tentative.assign(result.tentative.values().begin(), result.tentative.values().end());
    ++stream_.diarizerChunkIndex;
    ++chunks;
    if (progressCallback) {
      // The last chunk takes the recording to its end.
      const std::int64_t processed =
          chunk->rightOffset == 0
              ? total
              : std::min(total, stream_.diarizerChunkIndex * config_.coreFrames() * config_.melStride);
      // Runs with `mutex_` held, so the callback must not call a method of this diarizer that
      // locks. With default sizes a chunk advances 48 × 160 = 7680 samples; for a total of 20000,
      // the third would reach 23040 and is capped at 20000.
      progressCallback(processed, total, chunks);
    }
  }
  const auto probabilities = static_cast<std::int64_t>(finalized.size() + tentative.size());
  // Includes the tentative frames, unlike the count kept while streaming: 400 values with 4
  // speakers make 100 frames.
  stream_.numFramesProcessed = probabilities / config_.numSpeakers;
  if (config_.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                static_cast<long long>(stream_.diarizerChunkIndex), static_cast<long long>(probabilities),
                static_cast<long long>(stream_.numFramesProcessed));
    std::fflush(stdout);
  }
  timeline_->rebuild(std::move(finalized), std::move(tentative), keep, finalizeOnCompletion);
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(
    const std::filesystem::path& audioFileURL, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const DiarizerProgressCallback& progressCallback) {
  const std::vector<float> audio =
      AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL);
  // The file was already converted to the configured rate, so no source rate is passed. The lock
  // is left to the overload called here, because taking it twice would deadlock.
  return processComplete(audio, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
  if (samples.empty()) {
    logger_.warning("Failed to enroll speaker " + who(name) + " because no speech detected");
    return nullptr;
  }
  const std::vector<float> audio = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard lock(mutex_);
  return enrollSpeakerLocked(audio, name, overwritingAssignedSpeakerName);
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeakerLocked(const std::vector<float>& samples,
                                                                         const std::optional<std::string>& name,
                                                                         bool overwrite) {
  if (!models_) throw SortformerError::notInitialized();
  if (timeline_->hasSegments())
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
  // A voice is enrolled from at least one chunk with its whole look-ahead, the seconds
  // the warning names (the padding of the tail alone would make a chunk of a little
  // less); the last, shorter chunk of a longer recording is heard too.
  const std::int64_t chunkSamples =
      config_.subsamplingFactor * config_.melStride * (config_.chunkLen + config_.chunkRightContext);
  // Counted after resampling. With the default sizes the minimum is 8 × 160 × (6 + 7) = 16640
  // samples, so 16639 are refused.
  if (static_cast<std::int64_t>(samples.size()) < chunkSamples) {
    const float seconds =
        config_.frameDurationSeconds() * static_cast<float>(config_.chunkLen + config_.chunkRightContext);
    logger_.warning("Failed to enroll speaker " + who(name) + ": not enough audio was provided. " +
                    "Please provide at least " + StringUtils::formatted("%.2f", seconds) + " seconds of speech.");
    return nullptr;
  }
  // A failed enrollment puts all of this back.
  const SortformerStreamingState savedState = state_;
  // The timeline is not part of this backup. It is therefore left unchanged until the checks that
  // can refuse the enrollment have passed.
  const Stream savedStream = stream_;
  const auto restore = [&] {
    state_ = savedState;
    stream_ = savedStream;
  };

  std::set<std::int64_t> keep;
  // Slots already in use are collected so that the timeline reset below keeps their speakers along
  // with the new one.
  for (const auto& [slot, speaker] : timeline_->speakers()) keep.insert(slot);
  std::shared_ptr<DiarizerSpeaker> enrolled;
  try {
    // Clears the audio side only. `state_` stays, so the new voice joins those already in the
    // cache and does not replace them.
    resetMelStreamLocked();
    stream_.diarizerChunkIndex = 0;
    stream_.realSamplesReceived = static_cast<std::int64_t>(samples.size());
    // Bypasses `intakeLocked`: the whole recording is present, so the padding step can emit its
    // frames in one go.
    stream_.audioBuffer.insert(stream_.audioBuffer.end(), samples.begin(), samples.end());
    padAndEmitRemainingMelLocked();
    ChunkRun run;
    runChunksLocked(run, true);
    // Which slot the voice took: the one with the most speech in the recording.
    DiarizerTimeline heard(timeline_->config());
    // A scratch timeline with the same configuration judges speech by the same settings, without
    // touching the real one.
    heard.addPredictions(std::move(run.finalized), std::move(run.tentative));
    std::map<std::int64_t, std::int64_t> tally;
    for (const auto& [slot, speaker] : heard.speakers()) tally[slot] = speaker->numSpeechFrames();
    const auto best =
        std::max_element(tally.begin(), tally.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // The map is ordered by slot and `max_element` returns the first of equal values, so a tie
    // goes to the lowest slot.
    if (best == tally.end() || best->second == 0) {
      logger_.warning("Failed to enroll speaker " + who(name) + " because no speech detected");
      restore();
      return nullptr;
    }
    const std::int64_t slot = best->first;
    const auto speakers = timeline_->speakers();
    const auto existing = speakers.find(slot);
    if (existing != speakers.end()) {
      // Only a slot that already has a name can cause a refusal. An unnamed speaker there takes
      // the new name without `overwrite`.
      if (const auto previous = existing->second->name()) {
        if (!overwrite) {
          logger_.warning("Failed to enroll speaker " + who(name) + ": diarizer matched existing speaker '" +
                          *previous + "' " + "at index " + std::to_string(slot) +
                          " and overwritingAssignedSpeakerName=false");
          restore();
          return nullptr;
        }
        logger_.warning("Newly-enrolled speaker " + who(name) + " will overwrite the old one named " + *previous +
                        " at index " + std::to_string(slot));
      }
    }
    keep.insert(slot);
    timeline_->resetKeepingSpeakersWhere(
        [&](const DiarizerSpeaker& speaker) { return keep.contains(speaker.index()); });
    enrolled = timeline_->upsertSpeaker(name, slot);
  } catch (...) {
    restore();
    throw;
  }
  // To the hundredth, as the refusal of a shorter recording names its seconds: 16,640
  // samples are the 1.04 s asked for, not "1.0s".
  logger_.info(
      "Enrolled speaker " + who(name) + " with " + std::to_string(samples.size()) + " samples (" +
      StringUtils::formatted("%.2f", static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate)) +
      "s), spkcache=" + std::to_string(state_.spkcacheLength()) + ", fifo=" + std::to_string(state_.fifoLength()));
  // Removes the enrollment audio from the stream but keeps `state_`, which now holds the voice.
  // With the counters at zero, `processComplete` keeps enrolled voices by default.
  resetMelStreamLocked();
  stream_.diarizerChunkIndex = 0;
  stream_.numFramesProcessed = 0;
  stream_.finalized = false;
  return enrolled;
}

void SortformerDiarizer::reset() {
  std::lock_guard lock(mutex_);
  // Unlike the end of an enrollment, this also discards the cached voices; the installed model
  // stays.
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
  logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard lock(mutex_);
  // Until `initialize` is called again, `process` throws `notInitialized`, even when no audio is
  // waiting.
  models_.reset();
  state_.cleanup();
  resetBuffersLocked(false);
  logger_.info("Sortformer resources cleaned up");
}

}  // namespace corvane
