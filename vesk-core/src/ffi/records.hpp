/*
 * Declares the plain aggregates passed to and from the store, with no behaviour beyond memberwise
 * equality. An absent value is an empty optional, which is unequal to an empty string or a zero.
 * The search fills its hits by position, so swapping two fields of the same type would still
 * compile and misplace values.
 */
#pragma once
// The records that cross the store interface. Plain values, copied whenever they
// travel; the field order is also their serialized order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk_core::ffi {

struct DictationRecord {
  int64_t id = 0;
  std::string raw_text;
  std::optional<std::string> cleaned_text;  // only when a clean-up pass changed the text
  std::optional<std::string> app_context;
  std::string started_at;
  int64_t duration_ms = 0;
  bool operator==(const DictationRecord&) const = default;
};

// A dictation to record, as record_dictation takes it.
struct DictationInput {
  std::string raw_text;
  std::optional<std::string> cleaned_text;
  std::optional<std::string> app_context;
  std::string started_at;
  std::string ended_at;
  int64_t duration_ms = 0;
  bool operator==(const DictationInput&) const = default;
};

struct DictionaryEntry {
  int64_t id = 0;
  std::string term;
  std::vector<std::string> aliases;
  bool enabled = true;
  // Aliases compare in order, so the same ones listed differently make entries unequal.
  bool operator==(const DictionaryEntry&) const = default;
};

struct MeetingRecord {
  int64_t id = 0;
  std::optional<std::string> title;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> audio_path;
  int64_t segment_count = 0;
  int64_t speaker_count = 0;
  bool operator==(const MeetingRecord&) const = default;
};

struct MeetingSegmentInput {
  std::string speaker_label;
  int64_t t_start_ms = 0;
  int64_t t_end_ms = 0;
  std::string text;
  std::optional<double> confidence;
  // A NaN confidence makes a segment unequal even to its own copy.
  bool operator==(const MeetingSegmentInput&) const = default;
};

struct ProjectRecord {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  int64_t session_count = 0;
  bool operator==(const ProjectRecord&) const = default;
};

struct SearchHit {
  int64_t session_id = 0;
  // Each hit is one chunk, so a session can appear in several hits.
  int64_t chunk_id = 0;
  std::string kind;
  std::optional<std::string> title;
  std::string started_at;
  std::string snippet;
  // Fused from ranks within one search, so not comparable between queries.
  double score = 0.0;
  // Taken, like the speaker, from the segment holding the earliest match, or from the chunk's
  // first segment when no match is located.
  int64_t t_start_ms = 0;
  std::optional<std::string> speaker;
  bool operator==(const SearchHit&) const = default;
};

struct SessionSummary {
  int64_t id = 0;
  std::string kind;
  std::optional<std::string> title;
  std::string started_at;
  std::optional<int64_t> project_id;
  int64_t segment_count = 0;
  int64_t speaker_count = 0;
  std::string preview;
  bool operator==(const SessionSummary&) const = default;
};

}  // namespace vesk_core::ffi
