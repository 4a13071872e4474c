#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/Diarizer/DiarizerChunkResult.hpp"
#include "Corvane/Diarizer/DiarizerSegment.hpp"
#include "Corvane/Diarizer/DiarizerSpeaker.hpp"
#include "Corvane/Diarizer/DiarizerTimelineConfig.hpp"

namespace corvane {

// The frame-level speaker timeline an end-to-end diarizer writes into. Each chunk
// brings finalized predictions (never revised) and tentative ones (replaced by the
// next chunk); the timeline keeps them, turns them into segments with onset and
// offset hysteresis, pads, a minimum run length and gap bridging, and files the
// segments under one speaker per occupied slot. Readers on any thread may query or
// snapshot it while a diarizer adds chunks: one lock guards the whole timeline and
// is always taken before a speaker's own.
class DiarizerTimeline {
 public:
  // The segment builder's state of one slot after the last finalized frame.
  struct SegmentScratch {
    bool speaking = false;
    // A closed segment [startFrame, endFrame) that may still merge with the next run.
    bool hasSegment = false;
    std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
    std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    // The open run, before it merges.
    std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;
  };

  // Everything a timeline holds, as plain values.
  struct Snapshot {
    std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
  };
  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };
  // Which speakers a caller's reset keeps.
  enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

  using Speakers = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

  // Throws DiarizerTimelineError::invalidConfiguration for a configuration that
  // fails validate().
  explicit DiarizerTimeline(DiarizerTimelineConfig config);
  // Restores a snapshot (speakers with fresh ids, only when the configuration stores
  // segments). Throws DiarizerTimelineError::speakerCountMismatch when the snapshot
  // was taken with another speaker count.
  DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
  explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
  // A timeline built from whole prediction arrays, finalized when `isComplete`.
  static std::unique_ptr<DiarizerTimeline> fromPredictions(std::vector<float> finalizedPredictions,
                                                           std::vector<float> tentativePredictions,
                                                           DiarizerTimelineConfig config, bool isComplete);
  static std::unique_ptr<DiarizerTimeline> fromAllPredictions(std::vector<float> allPredictions,
                                                              DiarizerTimelineConfig config, bool isComplete);
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  const DiarizerTimelineConfig& config() const { return config_; }
  std::int64_t speakerCapacity() const { return config_.numSpeakers; }
  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  std::int64_t numFinalizedFrames() const;
  std::int64_t numTentativeFrames() const;
  std::int64_t numFrames() const;
  // The speaker objects are shared with the timeline, not copied.
  Speakers speakers() const;
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;

  // Both throw DiarizerTimelineError when a prediction count is not a multiple of
  // the speaker count, leaving the timeline as it was.
  DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                        std::vector<float> tentativePredictions);
  DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
  // The tentative predictions and segments become finalized (the segments keep
  // their flag).
  void finalize();

  void reset(bool keepingSpeakers);
  // Keeps the speakers `keep` accepts, with empty segment lists. `keep` runs under
  // the timeline's lock and must not call this timeline.
  void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
  // Replaces the timeline's contents by whole prediction arrays. Throws as
  // addPredictions does, leaving the timeline as it was.
  DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                 bool keepingSpeakers, bool isComplete);
  // Throws DiarizerTimelineError::speakerCountMismatch, changing nothing, for a
  // snapshot of another speaker count.
  void rollback(Snapshot snapshot, bool keepingSpeakers);
  Snapshot takeSnapshot() const;

  // The speaker in `index` (or the first free slot) named `name`; absent when the
  // slot is out of range or no slot is free.
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                 std::optional<std::int64_t> index = std::nullopt);
  // Puts `speaker` in the slot. With `transferCurrentSegment` an open run goes on
  // under the new speaker and takes the previous speaker's current segment along.
  std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                 std::optional<std::int64_t> index, bool transferCurrentSegment);
  std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool clearCurrentSegment);

  // NaN for frames not stored (trimmed, not yet there) and slots out of range.
  float probability(std::int64_t speaker, std::int64_t frame) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

 private:
  struct FromPredictions {};
  DiarizerTimeline(FromPredictions, DiarizerTimelineConfig config);

  DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
  void finalizeUnlocked();
  void resetUnlocked(bool keepingSpeakers);
  void clearPredictionsUnlocked();
  DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                         bool isComplete);
  void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                      std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
  void emit(std::int64_t slot, std::int64_t startFrame, std::int64_t endFrame, float activitySum,
            std::int64_t activeFrames, bool isFinalized, std::vector<DiarizerSegment>& out);
  void trimPredictions();
  void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
  std::optional<std::int64_t> slotFor(std::optional<std::int64_t> index) const;

  mutable std::mutex mutex_;
  const DiarizerTimelineConfig config_;
  Speakers speakers_;
  std::vector<float> finalized_;
  std::vector<float> tentative_;
  std::int64_t finalizedCursorFrame_ = 0;
  std::vector<SegmentScratch> scratches_;
};

}  // namespace corvane
