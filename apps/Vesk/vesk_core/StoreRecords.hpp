/*
 * Defines the store interface's value types and makes them usable as keys in unordered containers.
 * Equality is the compiler's memberwise comparison, while hashing takes a separate route:
 * std::hash calls hashRecord, which walks the tuple from recordFields and feeds each field to a
 * RecordHasher. A field added to a record therefore joins equality by itself but must be added to
 * recordFields by hand. If it is left out there, equal records still hash alike, but records
 * differing only in that field collide.
 */
#pragma once
// The records that cross the store interface, field for field and in serialized
// order as the core library defines them. Plain values with equality and hashing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vesk {

struct DictationRecord {
  std::int64_t id = 0;
  std::string rawText;
  std::optional<std::string> cleanedText;
  std::optional<std::string> appContext;
  std::string startedAt;
  std::int64_t durationMs = 0;
  bool operator==(const DictationRecord&) const = default;
};

// A dictation to record (recordDictation's arguments as one record).
struct DictationInput {
  std::string rawText;
  std::optional<std::string> cleanedText;
  std::optional<std::string> appContext;
  std::string startedAt;
  std::string endedAt;
  std::int64_t durationMs = 0;
  bool operator==(const DictationInput&) const = default;
};

// Alias order counts: {"a", "b"} and {"b", "a"} make unequal entries.
struct DictionaryEntry {
  std::int64_t id = 0;
  std::string term;
  std::vector<std::string> aliases;
  bool enabled = true;
  bool operator==(const DictionaryEntry&) const = default;
};

struct MeetingRecord {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::string startedAt;
  std::optional<std::string> endedAt;
  std::optional<std::string> audioPath;
  std::int64_t segmentCount = 0;
  std::int64_t speakerCount = 0;
  bool operator==(const MeetingRecord&) const = default;
};

struct MeetingSegmentInput {
  std::string speakerLabel;
  std::int64_t tStartMs = 0;
  std::int64_t tEndMs = 0;
  std::string text;
  std::optional<double> confidence;
  bool operator==(const MeetingSegmentInput&) const = default;
};

struct ProjectRecord {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::int64_t sessionCount = 0;
  bool operator==(const ProjectRecord&) const = default;
};

// A NaN score makes a hit unequal even to itself, so a lookup in an unordered container would not
// find it.
struct SearchHit {
  std::int64_t sessionId = 0;
  std::int64_t chunkId = 0;
  std::string kind;
  std::optional<std::string> title;
  std::string startedAt;
  std::string snippet;
  double score = 0.0;
  std::int64_t tStartMs = 0;
  std::optional<std::string> speaker;
  bool operator==(const SearchHit&) const = default;
};

struct SessionSummary {
  std::int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  std::string startedAt;
  std::optional<std::int64_t> projectId;
  std::int64_t segmentCount = 0;
  std::int64_t speakerCount = 0;
  std::string preview;
  bool operator==(const SessionSummary&) const = default;
};

// Each record's fields in table order, for hashing.
inline auto recordFields(const DictationRecord& r) {
  // The tuple holds references into r, so it must not outlive the record.
  return std::tie(r.id, r.rawText, r.cleanedText, r.appContext, r.startedAt, r.durationMs);
}
inline auto recordFields(const DictationInput& r) {
  return std::tie(r.rawText, r.cleanedText, r.appContext, r.startedAt, r.endedAt, r.durationMs);
}
inline auto recordFields(const DictionaryEntry& r) { return std::tie(r.id, r.term, r.aliases, r.enabled); }
inline auto recordFields(const MeetingRecord& r) {
  return std::tie(r.id, r.title, r.startedAt, r.endedAt, r.audioPath, r.segmentCount, r.speakerCount);
}
inline auto recordFields(const MeetingSegmentInput& r) {
  return std::tie(r.speakerLabel, r.tStartMs, r.tEndMs, r.text, r.confidence);
}
inline auto recordFields(const ProjectRecord& r) { return std::tie(r.id, r.name, r.description, r.sessionCount); }
inline auto recordFields(const SearchHit& r) {
  return std::tie(r.sessionId, r.chunkId, r.kind, r.title, r.startedAt, r.snippet, r.score, r.tStartMs, r.speaker);
}
inline auto recordFields(const SessionSummary& r) {
  return std::tie(r.id, r.kind, r.title, r.startedAt, r.projectId, r.segmentCount, r.speakerCount, r.preview);
}

// Hashes all fields in order; an optional contributes a presence marker and then
// its value, a list its length and then its elements.
class RecordHasher {
 public:
  // Serves types that std::hash supports directly; the more specialised overloads below win for
  // optionals and vectors. std::vector<std::string> has no std::hash, so aliases depend on the
  // list overload.
  template <class T>
  void add(const T& value) {
    combine(std::hash<T>{}(value));
  }
  template <class T>
  void add(const std::optional<T>& value) {
    // The marker keeps an absent value apart from a stored zero: an absent projectId adds just 0,
    // while a projectId of 0 adds 1 and then its own hash.
    combine(value ? 1 : 0);
    if (value) add(*value);
  }
  template <class T>
  void add(const std::vector<T>& values) {
    combine(values.size());
    for (const auto& value : values) add(value);
  }
  std::size_t value() const { return state_; }

 private:
  // Mixing the old state into each step makes the order of fields matter. Even a hash of 0 moves
  // the state: with a 64-bit size_t, a fresh hasher goes to 0x9e3779b97f4a7c15 for 0 and to
  // 0x9e3779b97f4a7c16 for 1.
  void combine(std::size_t h) { state_ ^= h + 0x9e3779b97f4a7c15ull + (state_ << 6) + (state_ >> 2); }
  std::size_t state_ = 0;
};

template <class Record>
std::size_t hashRecord(const Record& record) {
  RecordHasher hasher;
  // The comma fold runs left to right, which fixes the order that combine depends on.
  std::apply([&](const auto&... field) { (hasher.add(field), ...); }, recordFields(record));
  return hasher.value();
}

}  // namespace vesk

// Expanded after namespace vesk closes, because a std::hash specialisation cannot be defined
// inside it. A new record needs a line below and a recordFields overload. std::hash results may
// differ between program runs, so these values must not be stored.
#define VESK_RECORD_HASH(Record)                                                                  \
  template <>                                                                                     \
  struct std::hash<vesk::Record> {                                                                \
    std::size_t operator()(const vesk::Record& record) const { return vesk::hashRecord(record); } \
  };
VESK_RECORD_HASH(DictationRecord)
VESK_RECORD_HASH(DictationInput)
VESK_RECORD_HASH(DictionaryEntry)
VESK_RECORD_HASH(MeetingRecord)
VESK_RECORD_HASH(MeetingSegmentInput)
VESK_RECORD_HASH(ProjectRecord)
VESK_RECORD_HASH(SearchHit)
VESK_RECORD_HASH(SessionSummary)
#undef VESK_RECORD_HASH
