#pragma once
// The in-memory speaker database of one diarization run. Every incoming embedding is
// either attributed to its closest known speaker (which then follows it) or founds a
// new speaker "1", "2", …; around that rule: seeding with known speakers, permanence,
// merging, removal, whole-record upserts, moving a segment's embedding and statistics.
//
// A plain value: a copy carries its own database. Nothing throws; a refusal is one log
// line on the "SpeakerManager" logger and leaves the database as it was. Not
// synchronised: its owner keeps mutating calls on one thread at a time.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Clustering/SpeakerTypes.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

class SpeakerManager {
 public:
  // The only embedding length that assignment and seeding accept.
  static constexpr std::size_t embeddingSize = 256;

  using Predicate = std::function<bool(const Speaker&)>;

  struct Match {
    std::optional<std::string> id;
    float distance;
  };
  struct MatchingSpeaker {
    std::string id;
    float distance;
  };
  struct MergeablePair {
    std::string speakerToMerge;
    std::string destination;
  };
  struct GlobalStats {
    std::int64_t totalSpeakers;
    float totalDuration;
    float averageConfidence;  // mean update count ÷ 10, at most 1
    std::int64_t speakersWithHistory;
  };

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration);

  // Cosine distance below which an embedding is attributed to its closest speaker.
  float speakerThreshold;
  // Cosine distance below which an attributed embedding also moves the main embedding.
  float embeddingThreshold;
  // Least speech, in seconds, that founds a new speaker.
  float minSpeechDuration;
  // Kept for callers; the manager itself does not read it.
  float minEmbeddingUpdateDuration;

  // The speaker that now holds the embedding: the closest one when strictly nearer
  // than the threshold (argument, else `speakerThreshold`), else a new one when the
  // speech lasts at least `minSpeechDuration`, else none. `confidence` and `newName`
  // take no part.
  std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                       float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                       const std::optional<std::string>& newName = std::nullopt);

  // The closest speaker of the embedding as passed, when at most the threshold away.
  Match findSpeaker(const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
  // Every speaker at most the threshold away, nearest first.
  std::vector<MatchingSpeaker> findMatchingSpeakers(const std::vector<float>& embedding,
                                                    std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const Predicate& predicate) const;

  void initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                               SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                               bool preserveIfPermanent = true);
  void reset(bool keepIfPermanent = false);

  // Inserts or replaces the speaker's fields. An embedding that is not 256 values long
  // is refused; the one stored is normalised.
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<float>& currentEmbedding, float duration,
                     std::vector<RawEmbedding> rawEmbeddings = {}, std::int64_t updateCount = 1,
                     std::optional<SpeakerDate> createdAt = std::nullopt,
                     std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);

  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void resetPermanentFlags();

  void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
  std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                bool excludeIfBothPermanent = true) const;

  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent = true);
  void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
  void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);

  // Moves one segment's raw embedding from one speaker's history to another's; true
  // when it moved. Moving to the speaker it is in changes nothing.
  bool reassignSegment(const std::string& segmentId, const std::string& fromId, const std::string& toId);

  bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
  std::size_t speakerCount() const { return speakerDatabase_.size(); }
  // Sorted by plain string comparison ("10" before "2").
  std::vector<std::string> speakerIds() const;
  std::vector<std::string> permanentSpeakerIds() const;
  std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
  const std::map<std::string, Speaker>& getAllSpeakers() const { return speakerDatabase_; }
  std::vector<Speaker> getSpeakerList() const;
  std::optional<Speaker> getSpeaker(const std::string& id) const;
  GlobalStats getGlobalSpeakerStats() const;

 private:
  Match findClosestSpeaker(const std::vector<float>& embedding) const;
  void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                             float distance);
  // Raises the counters to cover a numeric id.
  void noteSpeakerId(const std::string& id);
  // Recomputes the counters from the ids in the database.
  void recomputeSpeakerIds();

  AppLogger logger_{"SpeakerManager"};
  // Ordered by id, which fixes every tie and listing order.
  std::map<std::string, Speaker> speakerDatabase_;
  std::int64_t nextSpeakerId_ = 1;
  std::int64_t highestSpeakerId_ = 0;
};

}  // namespace corvane
