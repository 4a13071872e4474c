#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Diarizer/DiarizerSegment.hpp"

namespace corvane {

// A speaker occupying one slot of a timeline, with its finalized and tentative
// segments. Shared between the timeline and its readers on any thread: every
// operation holds the speaker's own (non-recursive) lock.
class DiarizerSpeaker {
 public:
  struct Snapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name = std::nullopt);
  // A speaker with a fresh id and the snapshot's name, slot and segments.
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  const std::string& id() const { return id_; }
  std::optional<std::string> name() const;
  void setName(std::optional<std::string> name);
  std::int64_t index() const;
  void setIndex(std::int64_t index);
  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  // The name, else "Speaker <index>".
  std::string description() const;
  bool hasSegments() const;
  std::int64_t segmentCount() const;
  std::int64_t finalizedSegmentCount() const;
  std::int64_t tentativeSegmentCount() const;
  // The last tentative segment, else the last finalized one.
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  std::int64_t numSpeechFrames() const;
  std::int64_t numFinalizedSpeechFrames() const;
  std::int64_t numTentativeSpeechFrames() const;

  void rename(std::optional<std::string> name) { setName(std::move(name)); }
  void reassign(std::int64_t slot) { setIndex(slot); }
  // Moves the tentative segments behind the finalized ones; they keep their flag.
  void finalize();
  // Empties both lists; name and slot stay.
  void reset();
  void rollback(Snapshot snapshot, bool keepingName);
  Snapshot takeSnapshot() const;
  void clearTentative(bool keepingCapacity);
  void appendTentative(DiarizerSegment segment);
  void appendFinalized(DiarizerSegment segment);
  // To the list its finalized flag names.
  void append(DiarizerSegment segment);
  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLast(bool fromFinalized);
  // The last tentative segment, else the last finalized one.
  std::optional<DiarizerSegment> popLast();
  // Removes the segment lastSegment() names when `predicate` accepts it. The
  // predicate runs under the speaker's lock and must not call back into it; what
  // it throws reaches the caller with nothing removed.
  std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

 private:
  mutable std::mutex mutex_;
  const std::string id_;
  std::optional<std::string> name_;
  std::int64_t index_;
  std::vector<DiarizerSegment> finalized_;
  std::vector<DiarizerSegment> tentative_;
};

}  // namespace corvane
