/*
 * Turns a stream of per-frame speaker probabilities into speech segments, one independent state
 * machine for each slot. Each chunk's finalized frames advance the stored scratch state and the
 * frame cursor; its tentative frames are then run on a copy of that state, so the next chunk can
 * replace them. Segments go to the returned update and, if configured, to the speaker in that
 * slot. Public methods take the timeline's mutex and the Unlocked ones expect it held; a speaker's
 * own lock is taken after it, in that order. Probabilities are stored separately and may be
 * trimmed without touching segments.
 */
#include "Corvane/Diarizer/DiarizerTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Corvane/Diarizer/DiarizerTimelineError.hpp"
#include "platform/system/Uuid.hpp"

namespace corvane {

namespace {
// Lets the check run inside the initialiser, so a config whose validate() throws never becomes
// part of a timeline.
DiarizerTimelineConfig validated(DiarizerTimelineConfig config) {
  config.validate();
  return config;
}
float quietNaN() { return std::numeric_limits<float>::quiet_NaN(); }
}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(validated(std::move(config))), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(FromPredictions, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
  // Slots index scratches_ directly, so a snapshot taken with another number of speakers can't be
  // used here.
  if (snapshot.scratches.size() != scratches_.size())
    throw DiarizerTimelineError::speakerCountMismatch(static_cast<std::int64_t>(snapshot.scratches.size()),
                                                      config_.numSpeakers);
  finalized_ = snapshot.finalizedPredictions;
  tentative_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  if (config_.storeSegments)
    for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

std::unique_ptr<DiarizerTimeline> DiarizerTimeline::fromPredictions(std::vector<float> finalizedPredictions,
                                                                    std::vector<float> tentativePredictions,
                                                                    DiarizerTimelineConfig config, bool isComplete) {
  std::unique_ptr<DiarizerTimeline> timeline(new DiarizerTimeline(FromPredictions{}, std::move(config)));
  // Nobody else can see the timeline yet; the lock is there because rebuildUnlocked() expects it
  // held.
  std::lock_guard lock(timeline->mutex_);
  timeline->rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
  return timeline;
}

std::unique_ptr<DiarizerTimeline> DiarizerTimeline::fromAllPredictions(std::vector<float> allPredictions,
                                                                       DiarizerTimelineConfig config, bool isComplete) {
  return fromPredictions(std::move(allPredictions), {}, std::move(config), isComplete);
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard lock(mutex_);
  return tentative_;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard lock(mutex_);
  return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard lock(mutex_);
  // The vector is frame-major with one value per slot, so 12 values at 4 speakers are 3 frames.
  return static_cast<std::int64_t>(tentative_.size()) / config_.numSpeakers;
}
std::int64_t DiarizerTimeline::numFrames() const {
  std::lock_guard lock(mutex_);
  return finalizedCursorFrame_ + static_cast<std::int64_t>(tentative_.size()) / config_.numSpeakers;
}
DiarizerTimeline::Speakers DiarizerTimeline::speakers() const {
  std::lock_guard lock(mutex_);
  // The map is copied but the speakers in it are shared: later changes to a speaker show through,
  // while slots added or removed later do not.
  return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
  std::lock_guard lock(mutex_);
  return std::any_of(speakers_.begin(), speakers_.end(), [](const auto& entry) { return entry.second->hasSegments(); });
}
float DiarizerTimeline::finalizedDuration() const {
  // Takes no lock here because numFinalizedFrames() does its own locking. The count comes from the
  // cursor, so trimmed predictions still count towards the duration.
  return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}
float DiarizerTimeline::tentativeDuration() const {
  return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}
float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
  std::lock_guard lock(mutex_);
  const auto n = static_cast<std::size_t>(config_.numSpeakers);
  DiarizerChunkResult chunk;
  // The cursor is read under the same lock that adds the chunk, so no other chunk can slip in and
  // make this start frame wrong.
  chunk.startFrame = finalizedCursorFrame_;
  chunk.finalizedFrameCount = static_cast<std::int64_t>(finalizedPredictions.size() / n);
  chunk.tentativeFrameCount = static_cast<std::int64_t>(tentativePredictions.size() / n);
  chunk.finalizedPredictions = std::move(finalizedPredictions);
  chunk.tentativePredictions = std::move(tentativePredictions);
  return addChunkUnlocked(chunk);
}

// The chunk is placed at the timeline's cursor; its own startFrame is not used for that. Its
// finalizedFrameCount moves the cursor and must therefore equal the number of finalized values
// divided by the number of speakers.
DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  std::lock_guard lock(mutex_);
  return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
  // Checked before anything changes, so a misaligned chunk throws and leaves the timeline as it
  // was.
  verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
  // maxStoredFrames is optional, and an unset value also compares unequal to 0: unset stores
  // everything, 0 stores nothing, and other values are cut down by the trim.
  if (config_.maxStoredFrames != 0) {
    finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
    trimPredictions();
  }
  tentative_ = chunk.tentativePredictions;
  // The old tentative segments describe frames this chunk replaces, so they must go before
  // updateSegments() appends new ones.
  for (auto& [slot, speaker] : speakers_) speaker->clearTentative(true);
  DiarizerTimelineUpdate update{{}, {}, chunk};
  // Reads the chunk's own values rather than finalized_, which may already be trimmed or hold
  // older frames as well.
  updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  // Must stand between the two calls, as updateSegments() numbers frames from the cursor. With the
  // cursor at 100 and 6 finalized frames, those are 100 to 105 and the tentative ones start at
  // 106.
  finalizedCursorFrame_ += chunk.finalizedFrameCount;
  updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  return update;
}

void DiarizerTimeline::finalize() {
  std::lock_guard lock(mutex_);
  finalizeUnlocked();
}

// Accepts the tentative frames and segments as they stand, without running the segmentation again.
void DiarizerTimeline::finalizeUnlocked() {
  finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
  // Needs the size of tentative_, so it comes before the clear.
  finalizedCursorFrame_ += static_cast<std::int64_t>(tentative_.size()) / config_.numSpeakers;
  tentative_.clear();
  for (auto& [slot, speaker] : speakers_) speaker->finalize();
  // Comes last so that the frames just moved over count against the storage limit too.
  trimPredictions();
}

void DiarizerTimeline::clearPredictionsUnlocked() {
  finalized_.clear();
  tentative_.clear();
  finalizedCursorFrame_ = 0;
  // A run still open in the scratch would otherwise carry its old frame numbers into a stream that
  // restarts at 0.
  scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard lock(mutex_);
  resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
  clearPredictionsUnlocked();
  // Kept speakers are emptied in place, so pointers handed out earlier still refer to the
  // timeline's speakers. Otherwise only the map lets go of them, and an outside holder keeps a
  // speaker with its segments.
  if (keepingSpeakers)
    for (auto& [slot, speaker] : speakers_) speaker->reset();
  else
    speakers_.clear();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
  std::lock_guard lock(mutex_);
  clearPredictionsUnlocked();
  // The predicate runs with the timeline's lock held and before the speakers are emptied, so it
  // can still judge them by their segments.
  std::erase_if(speakers_, [&](const auto& entry) { return !keep(*entry.second); });
  for (auto& [slot, speaker] : speakers_) speaker->reset();
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
  std::lock_guard lock(mutex_);
  return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers, isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                         bool isComplete) {
  // Must come before the reset, so that misaligned input throws without wiping the present state.
  verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
  resetUnlocked(keepingSpeakers);
  const auto n = static_cast<std::size_t>(config_.numSpeakers);
  DiarizerTimelineUpdate update;
  update.chunkResult.startFrame = 0;
  update.chunkResult.finalizedFrameCount = static_cast<std::int64_t>(finalizedPredictions.size() / n);
  update.chunkResult.tentativeFrameCount = static_cast<std::int64_t>(tentativePredictions.size() / n);
  finalized_ = finalizedPredictions;
  tentative_ = tentativePredictions;
  // The reset put the cursor at 0, so the finalized frames are numbered from 0; the next line
  // moves it to where the tentative frames begin.
  updateSegments(finalized_, true, false, update.finalizedSegments, update.tentativeSegments);
  finalizedCursorFrame_ = update.chunkResult.finalizedFrameCount;
  updateSegments(tentative_, false, true, update.finalizedSegments, update.tentativeSegments);
  // Trimming waits until here because the segmentation reads finalized_ itself and needs every
  // frame. finalizeUnlocked() trims as its last step. The returned update keeps the split into
  // finalized and tentative as it was passed in, even when the timeline is completed.
  if (isComplete)
    finalizeUnlocked();
  else
    trimPredictions();
  update.chunkResult.finalizedPredictions = std::move(finalizedPredictions);
  update.chunkResult.tentativePredictions = std::move(tentativePredictions);
  return update;
}

void DiarizerTimeline::rollback(Snapshot snapshot, bool keepingSpeakers) {
  std::lock_guard lock(mutex_);
  // Compared before the first move, so a mismatch throws with the timeline unchanged.
  if (snapshot.scratches.size() != scratches_.size())
    throw DiarizerTimelineError::speakerCountMismatch(static_cast<std::int64_t>(snapshot.scratches.size()),
                                                      config_.numSpeakers);
  finalized_ = std::move(snapshot.finalizedPredictions);
  tentative_ = std::move(snapshot.tentativePredictions);
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  scratches_ = std::move(snapshot.scratches);
  for (auto& [slot, saved] : snapshot.speakers) {
    auto current = speakers_.find(slot);
    // Rolls the existing object back in place, so whoever shares the speaker sees the restored
    // state; keepingSpeakers also preserves its present name.
    if (current != speakers_.end()) current->second->rollback(std::move(saved), keepingSpeakers);
  }
  // The loop above moved only from the mapped values, so the snapshot's keys are still there to
  // show which slots it had.
  if (!keepingSpeakers)
    std::erase_if(speakers_, [&](const auto& entry) { return !snapshot.speakers.contains(entry.first); });
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
  // Held for the whole copy, so the cursor, predictions and scratches fit together; a rollback
  // that mixed two moments would number later frames wrongly.
  std::lock_guard lock(mutex_);
  Snapshot snapshot;
  for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
  snapshot.finalizedPredictions = finalized_;
  snapshot.tentativePredictions = tentative_;
  snapshot.numFinalizedFrames = finalizedCursorFrame_;
  snapshot.scratches = scratches_;
  return snapshot;
}

// Expects the lock held. A given index only has to be in range and may be occupied; without one
// the lowest free slot is taken, so with 0, 1 and 3 of 4 in use it returns 2. A full timeline
// gives nullopt.
std::optional<std::int64_t> DiarizerTimeline::slotFor(std::optional<std::int64_t> index) const {
  if (index) {
    if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
    return index;
  }
  for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot)
    if (!speakers_.contains(slot)) return slot;
  return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> index) {
  std::lock_guard lock(mutex_);
  const std::optional<std::int64_t> slot = slotFor(index);
  if (!slot) return nullptr;
  auto existing = speakers_.find(*slot);
  if (existing != speakers_.end()) {
    // Overwrites the name even when none is passed, which leaves the speaker unnamed. Its segments
    // and the slot's scratch stay.
    existing->second->setName(std::move(name));
    return existing->second;
  }
  auto speaker = std::make_shared<DiarizerSpeaker>(platform::system::makeUuidString(), *slot, std::move(name));
  speakers_[*slot] = speaker;
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> index,
                                                                 bool transferCurrentSegment) {
  std::lock_guard lock(mutex_);
  const std::optional<std::int64_t> slot = slotFor(index);
  if (!slot || !speaker) return nullptr;
  SegmentScratch& scratch = scratches_[static_cast<std::size_t>(*slot)];
  if (transferCurrentSegment) {
    auto previous = speakers_.find(*slot);
    // Only a run still open at the end of the finalized frames can be handed over, and only from a
    // different speaker.
    if (scratch.speaking && previous != speakers_.end() && previous->second != speaker) {
      const std::int64_t openStart = scratch.startFrame;
      // The open run may already show as the previous speaker's last segment. The start test keeps
      // an earlier, closed segment from moving with it; when nothing qualifies, both lists stay as
      // they are.
      if (auto moved = previous->second->popLastIf(
              [openStart](const DiarizerSegment& segment) { return segment.startFrame >= openStart; }))
        speaker->append(std::move(*moved));
    }
  } else {
    // Drops the open run and any pending segment, so speech from before the change isn't credited
    // to the new speaker.
    scratch = SegmentScratch{};
  }
  speakers_[*slot] = speaker;
  speaker->setIndex(*slot);
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool clearCurrentSegment) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= config_.numSpeakers) return nullptr;
  // Cleared even if the slot has no speaker. If the scratch is kept, a run still open goes on, and
  // with stored segments its next emit creates a new speaker in this slot.
  if (clearCurrentSegment) scratches_[static_cast<std::size_t>(index)] = SegmentScratch{};
  auto found = speakers_.find(index);
  if (found == speakers_.end()) return nullptr;
  std::shared_ptr<DiarizerSpeaker> removed = std::move(found->second);
  speakers_.erase(found);
  return removed;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  const auto stored = static_cast<std::int64_t>(finalized_.size());
  // finalized_ may have lost its oldest frames, so the index counts back from the cursor at its
  // end. With 4 speakers, cursor 100 and 80 stored values, frame 90 gives -10 * 4 + 80 = 40, and
  // frame 79 gives -4, which is already trimmed.
  const std::int64_t i = (frame - finalizedCursorFrame_) * config_.numSpeakers + stored;
  // NaN marks a frame or slot that isn't held, which a real probability of 0 could not be told
  // apart from.
  if (i < 0 || i >= stored || speaker < 0 || speaker >= config_.numSpeakers) return quietNaN();
  return finalized_[static_cast<std::size_t>(i + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  // Frames are counted from the start of the stream, so a frame before the cursor gives a negative
  // index and NaN.
  const std::int64_t i = (frame - finalizedCursorFrame_) * config_.numSpeakers;
  if (i < 0 || i >= static_cast<std::int64_t>(tentative_.size()) || speaker < 0 || speaker >= config_.numSpeakers)
    return quietNaN();
  return tentative_[static_cast<std::size_t>(i + speaker)];
}

void DiarizerTimeline::emit(std::int64_t slot, std::int64_t startFrame, std::int64_t endFrame, float activitySum,
                            std::int64_t activeFrames, bool isFinalized, std::vector<DiarizerSegment>& out) {
  // Divides by the frames that were active, not by the segment's length, so padding and bridged
  // gaps don't lower the mean.
  const float activity = activeFrames >= 1 ? activitySum / static_cast<float>(activeFrames) : 0;
  // The onset pad of speech at the very start of the stream would reach before frame 0.
  DiarizerSegment segment(slot, std::max<std::int64_t>(0, startFrame), endFrame, isFinalized,
                          config_.frameDurationSeconds, activity);
  if (config_.storeSegments) {
    // The first segment in an empty slot creates its speaker. The speaker gets a copy and the
    // output the original, so both carry the same id.
    auto& speaker = speakers_[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::system::makeUuidString(), slot);
    speaker->append(segment);
  }
  out.push_back(std::move(segment));
}

// Each slot keeps a pending segment (startFrame, endFrame, activitySum, activeFrameCount) and the
// current run in the unmerged fields. A finished run becomes the pending segment or extends it,
// and a pending segment is emitted once a later run starts too far away. While speaking is set,
// hasSegment is false, even if the run has merged into an earlier segment.
void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                      std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
  // An empty tentative block still goes on, because a pending segment or open run left by the
  // finalized frames has to be shown as tentative.
  if (predictions.empty() && !addTrailingTentative) return;
  const std::int64_t n = config_.numSpeakers;
  const auto frames = static_cast<std::int64_t>(predictions.size()) / n;
  const std::int64_t first = finalizedCursorFrame_;
  const std::int64_t end = first + frames;
  const std::int64_t onsetPad = config_.onsetPadFrames;
  const std::int64_t offsetPad = config_.offsetPadFrames;
  const std::int64_t minOff = config_.minFramesOff;
  // Lengths are compared with both pads included, so the real minimum is minFramesOn. With pads 1
  // and 2 and minFramesOn 3 this is 6: a run from frame 10 starts at 9, and stopping at 13 gives
  // end 15 and is kept, while stopping at 12 gives 14 and is dropped.
  const std::int64_t minLength = onsetPad + offsetPad + config_.minFramesOn;
  // A pending segment ending before this frame can no longer merge with anything.
  const std::int64_t horizon = end - minOff - onsetPad - offsetPad;
  const DiarizerActivityFunction activityOf = evaluationFunction(config_.activityType);
  const float onset = config_.onsetThreshold;
  const float offset = config_.offsetThreshold;
  std::vector<DiarizerSegment>& out = isFinalized ? finalizedOut : tentativeOut;

  for (std::int64_t slot = 0; slot < n; ++slot) {
    // Works on a copy that only a finalized block writes back, so the next chunk resumes from the
    // last finalized frame.
    SegmentScratch s = scratches_[static_cast<std::size_t>(slot)];
    for (std::int64_t k = 0; k < frames; ++k) {
      const std::int64_t t = first + k;
      const float p = predictions[static_cast<std::size_t>(k * n + slot)];
      if (s.speaking) {
        // A run starts only above the onset threshold but goes on down to and including the offset
        // threshold, so with a lower offset a small dip doesn't split it.
        if (p >= offset) {
          ++s.unmergedActiveFrameCount;
          s.unmergedActivitySum += activityOf(p);
          continue;
        }
        // The run ends (NaN ends it too).
        const std::int64_t e = t + offsetPad;
        s.speaking = false;
        // Only now does the run's activity join the pending sums; a run that proves too short must
        // not affect the mean of the segment it was merged with.
        if (e >= s.unmergedStartFrame + minLength) {
          s.activitySum += s.unmergedActivitySum;
          s.activeFrameCount += s.unmergedActiveFrameCount;
          s.endFrame = e;
          s.hasSegment = true;
        } else {
          // Too short: dropped; a pending segment it had merged into stands again.
          s.hasSegment = s.endFrame >= s.startFrame + minLength;
        }
      } else if (p > onset) {
        s.unmergedStartFrame = t - onsetPad;
        s.unmergedActivitySum = activityOf(p);
        s.unmergedActiveFrameCount = 1;
        s.speaking = true;
        if (!s.hasSegment) {
          // Nothing is pending, so the segment starts with this run. The start can be negative
          // near frame 0 and stays so here, which keeps the length test exact; emit() clamps it.
          s.startFrame = s.unmergedStartFrame;
        } else if (s.endFrame + minOff >= s.unmergedStartFrame) {
          s.hasSegment = false;  // merges into the pending segment
        } else {
          emit(slot, s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount, isFinalized, out);
          s.activitySum = 0;
          s.activeFrameCount = 0;
          s.hasSegment = false;
          s.startFrame = s.unmergedStartFrame;
        }
      }
    }
    if (isFinalized) {
      // With end 50, minOff 4 and pads 1 and 2 the horizon is 43. A segment ending at 42 can go,
      // since a later run starts at 49 at the earliest and 42 + 4 doesn't reach it.
      if (s.hasSegment && s.endFrame < horizon) {
        emit(slot, s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount, true, out);
        s.activitySum = 0;
        s.activeFrameCount = 0;
        s.hasSegment = false;
      }
      scratches_[static_cast<std::size_t>(slot)] = s;
      continue;
    }
    // A tentative block leaves the stored state alone.
    if (s.hasSegment) emit(slot, s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount, false, out);
    if (s.speaking && addTrailingTentative) {
      // Treats the open run as if it stopped at the end of the block. If the whole stretch is too
      // short, nothing is shown yet.
      const std::int64_t e = end + offsetPad;
      if (e < s.startFrame + minLength) continue;
      // A run too short by itself but merged into an earlier segment shows only that segment. With
      // minLength 6, e at 42, an earlier segment 20 to 33 and a run from 37, 42 is below 43, so 20
      // to 33 is emitted.
      if (e >= s.unmergedStartFrame + minLength)
        emit(slot, s.startFrame, e, s.activitySum + s.unmergedActivitySum,
             s.activeFrameCount + s.unmergedActiveFrameCount, false, out);
      else
        emit(slot, s.startFrame, s.endFrame, s.activitySum, s.activeFrameCount, false, out);
    }
  }
}

void DiarizerTimeline::trimPredictions() {
  if (!config_.maxStoredFrames) return;
  // The limit is a whole number of frames, so cutting from the front keeps the vector aligned: 3
  // frames at 4 speakers allow 12 values, and 20 stored values lose their first 8. An unset limit
  // keeps everything.
  const auto limit = static_cast<std::size_t>(*config_.maxStoredFrames * config_.numSpeakers);
  if (finalized_.size() > limit) finalized_.erase(finalized_.begin(), finalized_.end() - static_cast<long>(limit));
}

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
  const auto n = static_cast<std::size_t>(config_.numSpeakers);
  // A remainder would shift later frames onto the wrong slots: 10 values for 4 speakers leave 2
  // over and throw.
  if (finalized % n != 0)
    throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized),
                                                                config_.numSpeakers);
  if (tentative % n != 0)
    throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative),
                                                                config_.numSpeakers);
}

}  // namespace corvane
