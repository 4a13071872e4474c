#pragma once
// The records of the in-memory speaker database: a global speaker with its bounded
// history of embeddings, one history entry, a reduced copy for other threads, and
// how known speakers are loaded.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

using SpeakerDate = std::chrono::system_clock::time_point;

// The number a speaker id stands for: an optional "+" or "-" and one or more decimal
// digits, nothing else, within 64 bits. Ids the speaker database makes are numbers.
std::optional<std::int64_t> numericSpeakerId(std::string_view id);

// The L2-normalised mean of the embeddings that are as long as the first one; nothing
// when there is none or the first is empty.
std::optional<std::vector<float>> normalizedMean(
    std::size_t count, const std::function<const std::vector<float>&(std::size_t)>& embeddingAt);

// Dates in the records' JSON form: seconds since 2001-01-01 00:00:00 UTC.
double speakerDateToJson(SpeakerDate date);
SpeakerDate speakerDateFromJson(double seconds);

// One embedding of a speaker's history, tied to the segment it came from.
class RawEmbedding {
 public:
  // Stores the embedding L2-normalised.
  RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerDate timestamp);

  // Segment ids are UUIDs in their canonical upper-case text form.
  const std::string& segmentId() const { return segmentId_; }
  const std::vector<float>& embedding() const { return embedding_; }
  SpeakerDate timestamp() const { return timestamp_; }

  // {"segmentId", "embedding", "timestamp"}. Decoding takes the values as they are
  // (no normalisation); it throws nlohmann::json::exception for a missing key or a
  // value of the wrong kind, std::invalid_argument for a segment id that is no UUID.
  nlohmann::json toJson() const;
  static RawEmbedding fromJson(const nlohmann::json& json);

 private:
  struct Stored {};
  RawEmbedding(Stored, std::string segmentId, std::vector<float> embedding, SpeakerDate timestamp);

  std::string segmentId_;
  std::vector<float> embedding_;
  SpeakerDate timestamp_;
};

// `first` followed by `second`; when that exceeds `capacity`, the `capacity` newest
// entries, newest first (equal timestamps keep their joined order).
std::vector<RawEmbedding> mergeRawEmbeddings(std::vector<RawEmbedding> first, const std::vector<RawEmbedding>& second,
                                             std::size_t capacity);

struct SendableSpeaker;

// One global speaker. Its main embedding follows the embeddings seen for it: the
// normalised mean of a history of at most 50 raw embeddings, blended with the newest.
// Two speakers are the same speaker when their ids are equal.
class Speaker {
 public:
  static constexpr std::size_t rawEmbeddingCapacity = 50;

  // No id: a fresh upper-case UUID text. No name: the id. The embedding is stored
  // L2-normalised; missing dates are now.
  Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
          float duration, std::optional<SpeakerDate> createdAt = std::nullopt,
          std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);

  const std::string& id() const { return id_; }

  std::string name;
  std::vector<float> currentEmbedding;
  float duration;
  SpeakerDate createdAt;
  SpeakerDate updatedAt;
  std::int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent;

  // Records the embedding in the history and blends it into the main embedding with
  // weight 1 − alpha, adding the duration. An embedding whose squares sum to 0.01 or
  // less changes nothing at all.
  void updateMainEmbedding(float duration, const std::vector<float>& embedding, std::string segmentId, float alpha);
  // Appends to the history (dropping the oldest entry when it is full) and
  // recalculates the main embedding; weak embeddings (Σe² ≤ 0.01) are ignored.
  void addRawEmbedding(RawEmbedding entry);
  // The normalised mean of the history entries as long as the first one.
  void recalculateMainEmbedding();
  // Removes the first entry of that segment and recalculates; nothing when absent.
  std::optional<RawEmbedding> removeRawEmbedding(std::string_view segmentId);
  // Absorbs `other`'s history (the 50 newest when both hold more), duration and
  // update count; `keepName`, when given, becomes the name.
  void mergeWith(const Speaker& other, const std::optional<std::string>& keepName);

  SendableSpeaker toSendable() const;

  // The nine fields by name, dates as seconds since 2001. Decoding stores the values
  // as they are and fails like RawEmbedding::fromJson.
  nlohmann::json toJson() const;
  static Speaker fromJson(const nlohmann::json& json);

  bool operator==(const Speaker& other) const { return id_ == other.id_; }

 private:
  std::string id_;
};

// A reduced, independent copy of a speaker with an integer identity.
struct SendableSpeaker {
  // The speaker's numeric id; for any other id text a non-negative 63-bit hash of
  // it, which holds only within one run.
  explicit SendableSpeaker(const Speaker& speaker);
  SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                  SpeakerDate createdAt, SpeakerDate updatedAt);

  std::int64_t id;
  std::string name;
  float duration;
  std::vector<float> mainEmbedding;
  SpeakerDate createdAt;
  SpeakerDate updatedAt;

  // The name, or "Speaker #<id>" when it is empty.
  std::string label() const;
  bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

// How known speakers are loaded into a speaker database that already holds their id.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace corvane

template <>
struct std::hash<corvane::Speaker> {
  std::size_t operator()(const corvane::Speaker& speaker) const { return std::hash<std::string>{}(speaker.id()); }
};

template <>
struct std::hash<corvane::SendableSpeaker> {
  std::size_t operator()(const corvane::SendableSpeaker& speaker) const {
    return std::hash<std::int64_t>{}(speaker.id);
  }
};
