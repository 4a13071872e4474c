/*
 * Moves audio through three stages: addAudio queues samples in session_, flush pulls the ready
 * chunks from it and predicts them one by one, and timeline_ takes the collected probabilities.
 * Streaming, whole recordings and enrollment all go through flush and differ in what they reset,
 * pad with silence or undo around it. framesFedToModel_ counts the frames recorded since the
 * stream began and decides how many leading ones are warm-up, so it goes back to zero whenever the
 * timeline starts again. A model must be installed before audio is accepted, and finalized_ turns
 * a repeated finalizeSession into a no-op.
 */
#include "Corvane/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "Corvane/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Corvane/Shared/AudioConverter.hpp"

namespace corvane {

// timelineConfig_ is declared before timeline_ and so is initialized first; the timeline is built
// from it and would read an unset value if the members were swapped.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::default_(1, 0.1f))),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)) {}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
  // The delegated constructor has already given the counters their starting values, so install is
  // enough here and initialize is not needed.
  install(std::move(model));
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::load(ModelNames::LSEEND::Variant variant,
                                                     ModelNames::LSEEND::StepSize stepSize,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig) {
  return std::make_unique<LSEENDDiarizer>(
      LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, platform::ml::MLComputeUnits::cpuOnly),
      std::move(timelineConfig));
}

// Everything that can throw is built into locals first, and the members are then replaced by
// moves. The metadata reference stays valid through this because model_ takes over the object that
// owns it. The counters are left to the caller.
void LSEENDDiarizer::install(std::shared_ptr<LSEENDModel> model) {
  const LSEENDMetadata& metadata = model->metadata();
  auto session = std::make_unique<LSEENDFeatureProvider>(metadata);
  DiarizerTimelineConfig config = timelineConfig_;
  config.numSpeakers = metadata.maxSpeakers;
  config.frameDurationSeconds = metadata.frameDurationSeconds;
  auto timeline = std::make_shared<DiarizerTimeline>(config);
  session_ = std::move(session);
  model_ = std::move(model);
  timelineConfig_ = config;
  timeline_ = std::move(timeline);
}

// The counters are cleared after install returns, so a throw leaves them in step with the session
// and timeline that are still in place.
void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  install(std::move(model));
  framesFedToModel_ = 0;
  finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler) {
  // Loading finishes before initialize is entered, so a failed load leaves the current model in
  // use.
  initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

std::optional<std::int64_t> LSEENDDiarizer::targetSampleRate() const {
  if (!model_) return std::nullopt;
  return model_->metadata().sampleRate;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
  if (!model_) return std::nullopt;
  // A frame duration of 0.1 s gives about 10 frames per second.
  return 1.0 / static_cast<double>(model_->metadata().frameDurationSeconds);
}

std::optional<std::int64_t> LSEENDDiarizer::numSpeakers() const {
  if (!model_) return std::nullopt;
  return model_->metadata().maxSpeakers;
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // This test comes before the session test, which is why empty input does not throw when there is
  // no model.
  if (samples.empty()) return;
  if (!session_) throw LSEENDError::notInitialized();
  // Eager preprocessing turns whole audio chunks into mel frames now, so readyChunks in flush can
  // count them.
  session_->enqueueAudio(samples, sourceSampleRate, true);
}

// Predicts every chunk the provider can deliver and hands the timeline one combined update, or
// returns nothing when no chunk was complete. With recordFrames false, the provider's own warm-up
// count stands and framesFedToModel_ does not move, which is what enrollment uses.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames,
                                                            const DiarizerProgressCallback& progressCallback) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const LSEENDMetadata& metadata = model_->metadata();
  // One output frame covers subsampling mel frames of hopLength samples each: a chunk of 5 frames
  // with subsampling 10 and hop 80 spans 5 × 10 × 80 = 4000 samples. Progress is reported in these
  // units.
  const std::int64_t samplesPerChunk = metadata.chunkSize * metadata.hopLength * metadata.subsampling;
  const std::int64_t ready = session_->readyChunks();
  std::vector<float> predictions;
  predictions.reserve(static_cast<std::size_t>(ready * metadata.chunkSize * metadata.maxSpeakers));
  try {
    std::int64_t done = 0;
    // The pointer is the same shared input each time, so a chunk has to be predicted before the
    // next one is emitted over it.
    while (LSEENDInput* input = session_->emitNextChunk()) {
      // With convDelay 9 and chunks of 5 frames, the first chunk gets min(5, 9 - 0) = 5 warm-up
      // frames, the second min(5, 9 - 5) = 4, and the third max(0, 9 - 10) = 0.
      if (recordFrames) {
        // The model's output lags its input: the first frames of a stream are warm-up.
        input->warmupFrames =
            std::max<std::int64_t>(0, std::min(metadata.chunkSize, metadata.convDelay - framesFedToModel_));
        framesFedToModel_ += metadata.chunkSize;
      }
      const std::vector<float> probabilities = model_->predict(*input);
      predictions.insert(predictions.end(), probabilities.begin(), probabilities.end());
      ++done;
      if (progressCallback) progressCallback(done * samplesPerChunk, ready * samplesPerChunk, done);
    }
  } catch (...) {
    // The recurrent state has moved past these chunks: keep their frames.
    if (!predictions.empty()) timeline_->addPredictions(std::move(predictions), {});
    throw;
  }
  if (predictions.empty()) return std::nullopt;
  return timeline_->addPredictions(std::move(predictions), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true, {}); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
  addAudio(samples, sourceSampleRate);
  return flush(true, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
  // Tested first, so a second call adds no further silence to the stream.
  if (finalized_) return std::nullopt;
  if (!session_) throw LSEENDError::notInitialized();
  session_->drainRightContextWithSilence(true);
  // The drained frames must reach the timeline before it is finalized, and finalized_ is set last
  // so that a failed prediction does not mark the session as finished.
  auto update = flush(true, {});
  timeline_->finalize();
  finalized_ = true;
  return update;
}

// Needs an installed model, which processComplete checks first. An absent rate means the samples
// are already at the model's rate; they are then copied unchanged, as they are when the rates are
// equal.
std::vector<float> LSEENDDiarizer::normalized(std::span<const float> samples,
                                              std::optional<double> sourceSampleRate) const {
  std::vector<float> copy(samples.begin(), samples.end());
  const auto rate = static_cast<double>(model_->metadata().sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == rate || copy.empty()) return copy;
  return AudioConverter(rate).resample(std::move(copy), *sourceSampleRate);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const DiarizerProgressCallback& progressCallback) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  return processRecording(normalized(samples, sourceSampleRate), keepingEnrolledSpeakers, finalizeOnCompletion,
                          progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const DiarizerProgressCallback& progressCallback) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const std::vector<float> samples =
      AudioConverter(static_cast<double>(model_->metadata().sampleRate)).resampleAudioFile(audioFileURL);
  return processRecording(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

// Expects samples already at the model's rate, hence the absent rate passed to enqueueAudio.
// Without finalizeOnCompletion the stream stays open: the last partial chunk waits in the queue
// and later audio continues from it.
std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processRecording(const std::vector<float>& samples,
                                                                   std::optional<bool> keepingEnrolledSpeakers,
                                                                   bool finalizeOnCompletion,
                                                                   const DiarizerProgressCallback& progressCallback) {
  // Read before the resets below, because it depends on the segments that timeline_->reset clears.
  const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
  session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(keep);
  session_->enqueueAudio(samples, std::nullopt, true);
  // The silence is queued before the single flush, so the recording and its tail go through
  // together and progress counts both.
  if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
  flush(true, progressCallback);
  if (finalizeOnCompletion) {
    timeline_->finalize();
    finalized_ = true;
  }
  return timeline_;
}

// Works on the live stream in four steps: save the state, push pending audio out, run the voice
// and score the slots it activates, then register the speaker in the best slot. Success keeps the
// recurrent state but empties the timeline; the other outcomes go through rollBack.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  LSEENDFeatureProvider::Snapshot providerSnapshot = session_->takeSnapshot();
  DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
  const std::int64_t savedFrames = framesFedToModel_;
  // Moves the snapshots out, so it can restore only once; the early returns leave straight after
  // calling it.
  const auto rollBack = [&] {
    session_->rollback(std::move(providerSnapshot), false);
    timeline_->rollback(std::move(timelineSnapshot), false);
    framesFedToModel_ = savedFrames;
  };
  if (timeline_->hasSegments())
    logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

  std::shared_ptr<DiarizerSpeaker> enrolled;
  try {
    // What was still pending reaches the timeline before the enrollment audio.
    session_->drainRightContextWithSilence(true);
    flush(true, {});
    // With a name given, only slots whose speaker has a name count as taken, so an unnamed
    // speaker's slot can receive it. Without one, every registered slot is taken. If slot 0 is
    // named and slot 1 is not, the sets are {0} and {0, 1}.
    std::set<std::int64_t> taken;
    for (const auto& [slot, speaker] : timeline_->speakers())
      if (!name || speaker->name()) taken.insert(slot);

    // Not processed eagerly, since the drain that follows completes the last chunk and processes
    // the voice and its silence in one pass.
    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto heard = flush(false, {});
    // Tentative segments alone do not count as speech here, though they add to the scores below.
    if (!heard || heard->finalizedSegments.empty()) {
      rollBack();
      return nullptr;
    }
    // A slot's score is its activity weighted by length: 0.8 over 50 frames gives 40 and outranks
    // 0.9 over 40 frames, which gives 36.
    std::map<std::int64_t, float> scores;
    for (const auto* segments : {&heard->finalizedSegments, &heard->tentativeSegments})
      for (const DiarizerSegment& segment : *segments)
        scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
    // A free slot beats a taken one; among equals the higher score, then the first.
    std::optional<std::pair<std::int64_t, float>> best;
    // The map runs in ascending slot order and the comparison is strict, so equal scores stay with
    // the lower slot. With slot 0 taken at 40 and slot 2 free at 5, slot 2 replaces slot 0 despite
    // its lower score.
    for (const auto& [slot, score] : scores) {
      const bool free = !taken.contains(slot);
      if (!best) {
        best = {slot, score};
        continue;
      }
      const bool bestFree = !taken.contains(best->first);
      if ((free && !bestFree) || (free == bestFree && score > best->second)) best = {slot, score};
    }
    // A taken slot can be best only when no free slot was heard. Without a name the call goes on,
    // and the voice joins the speaker already there.
    if (name && !overwritingAssignedSpeakerName && taken.contains(best->first)) {
      rollBack();
      return nullptr;
    }
    enrolled = timeline_->upsertSpeaker(name, best->first);
    if (!enrolled) {
      rollBack();
      return nullptr;
    }
  } catch (...) {
    rollBack();
    throw;
  }
  // The session is deliberately not reset, as its recurrent state now holds the voice. Zeroing the
  // counter makes the next stream's first convDelay frames warm-up again, although the provider's
  // mask has already moved past them.
  timeline_->reset(true);
  framesFedToModel_ = 0;
  return enrolled;
}

// Works without a model too, and keeps no enrolled speakers, unlike the reset after enrollment.
void LSEENDDiarizer::reset() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  timeline_->reset(false);
}

// The timeline is left alone, so its results can still be read after the model and session are
// released.
void LSEENDDiarizer::cleanup() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  model_.reset();
  session_.reset();
}

}  // namespace corvane
