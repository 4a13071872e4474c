/*
 * Keeps a database of speakers by id and decides by cosine distance whether a new voice embedding
 * belongs to one of them. Assignment normalizes the embedding, looks for the nearest record, and
 * then either updates that record or creates one under the next number. Loading, upserting,
 * merging and removal edit the same database. Two counters follow the numeric ids in it, so every
 * path that brings in ids from outside has to bring the counters up to date before the next
 * assignment.
 */
#include "Corvane/Diarizer/Clustering/SpeakerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "Corvane/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/system/Uuid.hpp"

namespace corvane {
namespace {

// Stands for "no match": every finite distance compares smaller, so the first candidate replaces
// it.
constexpr float infinity = std::numeric_limits<float>::infinity();
// The weight a matched speaker's own embedding keeps against a new one.
constexpr float embeddingUpdateAlpha = 0.9f;

// The number the counters take from an id. The largest 64-bit value leaves no room
// for a next id, so the counters pass over it like a name.
std::optional<std::int64_t> countedSpeakerNumber(const std::string& id) {
  const auto number = numericSpeakerId(id);
  if (number && *number == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return number;
}

}  // namespace

// speakerThreshold limits what counts as a match in assignment, embeddingThreshold decides whether
// a match may also change the stored embedding, and minSpeechDuration is the least speech that can
// found a new speaker. With thresholds of 0.7 and 0.4, for example, a distance of 0.5 joins the
// speaker but adds only duration.
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

// Returns a copy of the matched or created record, so changes the caller makes to it do not reach
// the database. The result is empty when the embedding has the wrong size, or when nothing matches
// and the speech is too short. Matching comes before the duration test, so a short segment can
// still join a known speaker. The confidence and new name have no effect.
std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> speakerThreshold,
                                                     const std::optional<std::string>& /*newName*/) {
  if (embedding.size() != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
  // The parameter hides the member of the same name, hence the explicit this.
  const float threshold = speakerThreshold.value_or(this->speakerThreshold);
  const Match closest = findClosestSpeaker(normalized);
  // A distance equal to the threshold is not a match here, while findSpeaker and
  // findMatchingSpeakers accept it.
  if (closest.id && closest.distance < threshold) {
    updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
    return getSpeaker(*closest.id);
  }
  // Written as a negation so that a NaN duration is refused too. A duration equal to the minimum
  // is enough.
  if (!(minSpeechDuration <= speechDuration)) {
    logger_.debug("Audio segment too short (" + StringUtils::shortestDecimal(speechDuration) +
                  "s) to create new speaker");
    return std::nullopt;
  }
  // Numbers are handed out upwards, and removing a speaker does not give its number back: after 1
  // and 2 are created and 2 is removed, the next is 3. Only recomputeSpeakerIds can lower the
  // counters.
  const std::int64_t number = nextSpeakerId_;
  const std::string id = std::to_string(number);
  nextSpeakerId_ += 1;
  highestSpeakerId_ = std::max(highestSpeakerId_, number);
  const SpeakerDate now = std::chrono::system_clock::now();
  Speaker speaker(id, "Speaker " + id, normalized, speechDuration, now, now);
  // The founding segment also opens the speaker's history, under a fresh UUID.
  speaker.addRawEmbedding(RawEmbedding(platform::system::makeUuidString(), normalized, now));
  auto [stored, inserted] = speakerDatabase_.insert_or_assign(id, std::move(speaker));
  logger_.info("Created new speaker " + id +
               " (distance to closest: " + StringUtils::shortestDecimal(closest.distance) + ")");
  return stored->second;
}

// Scans the whole database. The strict comparison keeps the first record visited on a tie and
// never picks a NaN distance. An empty database gives no id and an infinite distance, which is why
// callers test the id first.
SpeakerManager::Match SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
  Match best{std::nullopt, infinity};
  for (const auto& [key, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance < best.distance) best = {key, distance};
  }
  return best;
}

// Applies a match that assignSpeaker has already accepted; the embedding is expected to be
// normalized, and the distance is the one measured against this record.
void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
  const auto found = speakerDatabase_.find(speakerId);
  if (found == speakerDatabase_.end()) {
    logger_.error("Speaker " + speakerId + " not found in database");
    return;
  }
  Speaker& speaker = found->second;
  // A match at or beyond embeddingThreshold still counts as speech of this speaker, but leaves the
  // stored embedding alone so that loose matches cannot pull it away from the voice.
  if (distance < embeddingThreshold) {
    // Weak embeddings change nothing at all (updateMainEmbedding checks the same).
    speaker.updateMainEmbedding(duration, embedding, platform::system::makeUuidString(), embeddingUpdateAlpha);
  } else {
    speaker.duration += duration;
    speaker.updatedAt = std::chrono::system_clock::now();
  }
}

// A lookup that changes nothing. The embedding is compared as given, with no size check or
// normalization here. On a miss the nearest distance is dropped and infinity is returned in its
// place.
SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                  std::optional<float> speakerThreshold) const {
  const Match closest = findClosestSpeaker(embedding);
  if (closest.id && closest.distance <= speakerThreshold.value_or(this->speakerThreshold)) return closest;
  return {std::nullopt, infinity};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> speakerThreshold) const {
  const float threshold = speakerThreshold.value_or(this->speakerThreshold);
  std::vector<MatchingSpeaker> matches;
  for (const auto& [key, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance <= threshold) matches.push_back({key, distance});
  }
  // Nearest first; the stable sort leaves equal distances in the order of the database walk.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
  return matches;
}

// The ids come in the order of the database walk; callers that need a fixed order sort them, as
// permanentSpeakerIds does.
std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [key, speaker] : speakerDatabase_) {
    if (predicate(speaker)) ids.push_back(key);
  }
  return ids;
}

// The mode settles what happens when an id is already present; new ids are inserted in every mode.
// Speakers with an embedding of the wrong size are skipped one by one, without stopping the rest
// of the load.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
  for (const Speaker& speaker : speakers) {
    const std::string& id = speaker.id();
    if (speaker.currentEmbedding.size() != embeddingSize) {
      logger_.warning("Skipping speaker " + id +
                      " - invalid embedding size: " + std::to_string(speaker.currentEmbedding.size()));
      continue;
    }
    const auto existing = speakerDatabase_.find(id);
    if (existing == speakerDatabase_.end()) {
      speakerDatabase_.emplace(id, speaker);
    } else {
      Speaker& stored = existing->second;
      // Clashes can occur even after a reset: permanent records may have survived it, and the
      // incoming list may repeat an id.
      const bool protectedRecord = stored.isPermanent && preserveIfPermanent;
      switch (mode) {
        case SpeakerInitializationMode::merge:
          if (protectedRecord) {
            logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored.id() +
                            " because the existing speaker is permanent. Skipping");
            // Inside the switch, continue moves on to the next speaker and so passes over the
            // "Initialized" log line, while break reaches it.
            continue;
          }
          logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
          stored.mergeWith(speaker, speaker.name);
          break;
        case SpeakerInitializationMode::skip:
          logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
          continue;
        case SpeakerInitializationMode::overwrite:
        case SpeakerInitializationMode::reset:
          if (protectedRecord) {
            logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
          // Replaces the whole record, the permanent flag included, whereas upsertSpeaker never
          // clears that flag.
          stored = speaker;
          break;
      }
    }
    logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  // Runs once after the loop, since inserts above do not touch the counters. Without it
  // assignSpeaker could hand out a number that a loaded speaker already has and replace that
  // record.
  recomputeSpeakerIds();
  logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Also restarts the numbering from what is left: after a full reset the next new speaker is 1
// again.
void SpeakerManager::reset(bool keepIfPermanent) {
  if (keepIfPermanent) {
    std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
  } else {
    speakerDatabase_.clear();
  }
  recomputeSpeakerIds();
  logger_.info("Speaker database reset");
}

// Rebuilds both counters from the keys alone, so they can go down as well as up. Keys that are not
// numbers are ignored: with "2", "7" and "anna" the highest is 7 and the next is 8.
void SpeakerManager::recomputeSpeakerIds() {
  highestSpeakerId_ = 0;
  for (const auto& [key, speaker] : speakerDatabase_) {
    if (const auto number = countedSpeakerNumber(key)) highestSpeakerId_ = std::max(highestSpeakerId_, *number);
  }
  nextSpeakerId_ = highestSpeakerId_ + 1;
}

// Raises the counters for one added id and never lowers them. If the next number is 5, the id "3"
// leaves it at 5 and "9" moves it to 10.
void SpeakerManager::noteSpeakerId(const std::string& id) {
  const auto number = countedSpeakerNumber(id);
  if (!number) return;
  highestSpeakerId_ = std::max(highestSpeakerId_, *number);
  nextSpeakerId_ = std::max(nextSpeakerId_, *number + 1);
}

// Passes every field on, so for an existing record the name and both embeddings' data are
// replaced, not merged.
void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
  upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                                   bool isPermanent) {
  // Every embedding in the database is 256 values of unit length: matching relies on it.
  if (currentEmbedding.size() != embeddingSize) {
    logger_.error("Failed to upsert speaker " + id +
                  " - invalid embedding size: " + std::to_string(currentEmbedding.size()));
    return;
  }
  const SpeakerDate now = std::chrono::system_clock::now();
  const auto existing = speakerDatabase_.find(id);
  if (existing == speakerDatabase_.end()) {
    // Without a name the id serves as the name, and missing dates become the current time.
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent);
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    speaker.updateCount = updateCount;
    speakerDatabase_.emplace(id, std::move(speaker));
    // Needed only on insertion, because an update brings in no new id.
    noteSpeakerId(id);
    logger_.info("Inserted new speaker: " + id);
    return;
  }
  // An update overwrites duration, history and update count instead of adding to them. The
  // creation date passed in is ignored, and a missing name keeps the stored one.
  Speaker& stored = existing->second;
  stored.currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
  stored.duration = duration;
  stored.rawEmbeddings = std::move(rawEmbeddings);
  stored.updateCount = updateCount;
  stored.updatedAt = updatedAt.value_or(now);
  if (name) stored.name = *name;
  if (isPermanent) stored.isPermanent = true;  // an upsert never clears permanence
  logger_.info("Updated existing speaker: " + id);
}

// The flag is no absolute lock: reset, removal, loading and merging respect it only when the
// caller passes the matching argument.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
  const auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + id + " as permanent.");
  found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  const auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + id + ".");
  found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
  for (auto& [key, speaker] : speakerDatabase_) speaker.isPermanent = false;
}

// Folds the source into the destination and deletes the source. An unknown id or a protected
// source ends the call without a log line or a result, so a caller that needs to know must check
// the database. Permanence of the destination is not tested, since that record survives.
void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  // Merging a record with itself would end in erasing it.
  if (sourceId == destinationId) return;
  const auto source = speakerDatabase_.find(sourceId);
  const auto destination = speakerDatabase_.find(destinationId);
  if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) return;
  if (stopIfPermanent && source->second.isPermanent) return;
  destination->second.mergeWith(source->second, mergedName);
  // Erased last, because the merge reads from this record.
  speakerDatabase_.erase(source);
}

// Compares every pair of speakers once, so the work grows with the square of their number: 4
// speakers make 6 comparisons. Pairs are judged separately, and one speaker may appear in several.
// After one pair is merged, another may name an id that is gone, which mergeSpeaker ignores.
std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                              bool excludeIfBothPermanent) const {
  const float threshold = speakerThreshold.value_or(this->speakerThreshold);
  std::vector<const Speaker*> speakers;
  // Pointers give the loops below indexed access without copying records; they stay valid because
  // nothing here changes the database.
  for (const auto& [key, speaker] : speakerDatabase_) speakers.push_back(&speaker);
  std::vector<MergeablePair> pairs;
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    for (std::size_t j = i + 1; j < speakers.size(); ++j) {
      const Speaker& first = *speakers[i];
      const Speaker& second = *speakers[j];
      if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + first.id() + " and " + second.id() + " as both are permanent");
        continue;
      }
      if (SpeakerUtilities::cosineDistance(first.currentEmbedding, second.currentEmbedding) < threshold) {
        // A permanent speaker goes in the second place. Handed to mergeSpeaker in this order, the
        // pair keeps that speaker and erases the other.
        pairs.push_back(second.isPermanent ? MergeablePair{first.id(), second.id()}
                                           : MergeablePair{second.id(), first.id()});
      }
    }
  }
  return pairs;
}

// The two refusals are told apart only in the log; the caller gets no result. The counters are
// left as they are, so the id is not handed out again until they are recomputed.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  const auto found = speakerDatabase_.find(id);
  if (found != speakerDatabase_.end() && keepIfPermanent && found->second.isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  speakerDatabase_.erase(found);
  logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent) {
  std::erase_if(speakerDatabase_, [&](const auto& entry) {
    const Speaker& speaker = entry.second;
    // A speaker last updated exactly at the cutoff stays.
    if (!(speaker.updatedAt < since) || (keepIfPermanent && speaker.isPermanent)) return false;
    logger_.info("Removing speaker " + speaker.id() + " due to inactivity");
    return true;
  });
}

// Turns an age into a cutoff date: 3600 removes speakers that were not updated within the last
// hour.
void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
  const auto age = std::chrono::duration_cast<SpeakerDate::duration>(std::chrono::duration<double>(seconds));
  removeSpeakersInactive(std::chrono::system_clock::now() - age, keepIfPermanent);
}

// Works in two passes, first collecting ids and then erasing. The predicate is tested before the
// permanent flag, so it is also called for speakers that will be kept.
void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
  // The predicate sees the database as it was when the walk started.
  const std::vector<std::string> doomed = findSpeakers(
      [&](const Speaker& speaker) { return predicate(speaker) && !(keepIfPermanent && speaker.isPermanent); });
  for (const std::string& id : doomed) {
    speakerDatabase_.erase(id);
    logger_.info("Removing speaker " + id + " based on predicate");
  }
}

// Moves one history entry between speakers. Only the two histories change here: durations, update
// counts and main embeddings keep their values. False means that nothing was moved.
bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& fromId, const std::string& toId) {
  const auto source = speakerDatabase_.find(fromId);
  const auto destination = speakerDatabase_.find(toId);
  if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
    logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
    return false;
  }
  auto& history = source->second.rawEmbeddings;
  const auto entry = std::find_if(history.begin(), history.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
  if (entry == history.end()) {
    logger_.warning("Segment " + segmentId + " not found in speaker " + fromId);
    return false;
  }
  // The segment is already where it is asked to go.
  if (source == destination) return false;
  // The two histories are different vectors at this point, so the push cannot invalidate the
  // entry, which is still needed for the erase.
  destination->second.rawEmbeddings.push_back(std::move(*entry));
  history.erase(entry);
  logger_.info("Reassigned segment " + segmentId + " from " + fromId + " to " + toId);
  return true;
}

// Sorted as text, not by number, so "10" comes before "2".
std::vector<std::string> SpeakerManager::speakerIds() const {
  std::vector<std::string> ids;
  for (const auto& [key, speaker] : speakerDatabase_) ids.push_back(key);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  std::vector<std::string> ids = findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Copies every record, histories included, in the order of the database walk; getSpeaker is
// cheaper for a single id.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
  std::vector<Speaker> speakers;
  for (const auto& [key, speaker] : speakerDatabase_) speakers.push_back(speaker);
  return speakers;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  const auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) return std::nullopt;
  return found->second;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
  // Returning early also avoids dividing by zero below.
  if (speakerDatabase_.empty()) return {0, 0, 0, 0};
  const auto total = static_cast<std::int64_t>(speakerDatabase_.size());
  float totalDuration = 0;
  std::int64_t updates = 0;
  std::int64_t withHistory = 0;
  for (const auto& [key, speaker] : speakerDatabase_) {
    totalDuration += speaker.duration;
    updates += speaker.updateCount;
    if (!speaker.rawEmbeddings.empty()) ++withHistory;
  }
  // Ten updates per speaker count as full confidence. Two speakers with 6 updates in total give 6
  // / 2 / 10 = 0.3; with 30 they give 1.5, which is returned as 1.0 but logged before the cap as
  // 1.50.
  const float average = static_cast<float>(updates) / static_cast<float>(total) / 10.0f;
  logger_.info("Global stats - Speakers: " + std::to_string(total) +
               ", Duration: " + StringUtils::formatted("%.1f", totalDuration) + "s, Avg confidence: " +
               StringUtils::formatted("%.2f", average) + ", With history: " + std::to_string(withHistory));
  return {total, totalDuration, std::min(average, 1.0f), withHistory};
}

}  // namespace corvane
