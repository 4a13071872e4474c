#pragma once
// The serialized form of the values inside buffers: big-endian integers, texts
// and sequences with a signed 32-bit length, optionals behind a tag byte, records
// as their fields in order. WireType<T> reads, writes and describes (for the
// checksums) each C++ type that crosses the interface.
//
// Kept free of the store object so that the fuzz target builds it alone.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vesk-core/src/ffi/exports/buffers.hpp"
#include "vesk-core/src/ffi/exports/interface_checksum.hpp"
#include "vesk-core/src/ffi/records.hpp"

namespace vesk_core::ffi::exports {

// A value that could not be read from its buffer; what() is the reason.
class LiftError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws LiftError unless `bytes` is valid UTF-8, with the position of the first
// invalid sequence in the message.
void validate_utf8(std::span<const uint8_t> bytes);

// Reads a buffer's bytes from the first one on; every read checks what remains.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t u8() { return take(1)[0]; }
  uint32_t u32();
  uint64_t u64();
  // A signed 32-bit length or count as a size; negative ones fail.
  std::size_t length();
  std::span<const uint8_t> take(std::size_t count);
  std::size_t remaining() const { return bytes_.size() - offset_; }
  // Fails when bytes are left after the value.
  void finish() const;

 private:
  std::span<const uint8_t> bytes_;
  std::size_t offset_ = 0;
};

template <class T>
struct WireType;

template <>
struct WireType<int64_t> {
  static constexpr void describe(SignatureHasher& h) { h.add("i64"); }
  static int64_t read(ByteReader& r) { return static_cast<int64_t>(r.u64()); }
  static void write(int64_t v, BufferWriter& w) { w.put_u64(static_cast<uint64_t>(v)); }
};

template <>
struct WireType<uint32_t> {
  static constexpr void describe(SignatureHasher& h) { h.add("u32"); }
  static uint32_t read(ByteReader& r) { return r.u32(); }
  static void write(uint32_t v, BufferWriter& w) { w.put_u32(v); }
};

template <>
struct WireType<double> {
  static constexpr void describe(SignatureHasher& h) { h.add("f64"); }
  static double read(ByteReader& r) { return std::bit_cast<double>(r.u64()); }
  static void write(double v, BufferWriter& w) { w.put_u64(std::bit_cast<uint64_t>(v)); }
};

template <>
struct WireType<bool> {
  static constexpr void describe(SignatureHasher& h) { h.add("bool"); }
  static bool from_byte(uint8_t byte) {
    if (byte > 1) throw LiftError("unexpected byte for Boolean");
    return byte == 1;
  }
  static bool read(ByteReader& r) { return from_byte(r.u8()); }
  static void write(bool v, BufferWriter& w) { w.put_u8(v ? 1 : 0); }
};

template <>
struct WireType<std::string> {
  static constexpr void describe(SignatureHasher& h) { h.add("string"); }
  static std::string read(ByteReader& r) {
    const auto bytes = r.take(r.length());
    validate_utf8(bytes);
    return std::string(bytes.begin(), bytes.end());
  }
  static void write(const std::string& v, BufferWriter& w) {
    w.put_length(v.size());
    w.append(v.data(), v.size());
  }
};

template <class T>
struct WireType<std::optional<T>> {
  static constexpr void describe(SignatureHasher& h) {
    h.add("optional<");
    WireType<T>::describe(h);
    h.add(">");
  }
  static std::optional<T> read(ByteReader& r) {
    switch (r.u8()) {
      case 0:
        return std::nullopt;
      case 1:
        return WireType<T>::read(r);
      default:
        throw LiftError("unexpected tag byte for Option");
    }
  }
  static void write(const std::optional<T>& v, BufferWriter& w) {
    w.put_u8(v ? 1 : 0);
    if (v) WireType<T>::write(*v, w);
  }
};

template <class T>
struct WireType<std::vector<T>> {
  static constexpr void describe(SignatureHasher& h) {
    h.add("sequence<");
    WireType<T>::describe(h);
    h.add(">");
  }
  static std::vector<T> read(ByteReader& r) {
    const std::size_t count = r.length();
    std::vector<T> values;
    // Every element takes at least one byte: a count the bytes cannot hold
    // reserves no more than they could.
    values.reserve(std::min(count, r.remaining()));
    for (std::size_t i = 0; i < count; ++i) values.push_back(WireType<T>::read(r));
    return values;
  }
  static void write(const std::vector<T>& v, BufferWriter& w) {
    w.put_length(v.size());
    for (const auto& element : v) WireType<T>::write(element, w);
  }
};

// One field of a record: its interface name and its member.
template <class Record, class T>
struct Field {
  std::string_view name;
  T Record::*member;
  using Type = T;
};
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;

// The records' fields in serialized order, under the core library's names.
template <class Record>
struct RecordFields;

template <>
struct RecordFields<DictationRecord> {
  static constexpr std::string_view name = "DictationRecord";
  static constexpr auto fields = std::make_tuple(
      Field{"id", &DictationRecord::id}, Field{"raw_text", &DictationRecord::raw_text},
      Field{"cleaned_text", &DictationRecord::cleaned_text}, Field{"app_context", &DictationRecord::app_context},
      Field{"started_at", &DictationRecord::started_at}, Field{"duration_ms", &DictationRecord::duration_ms});
};

template <>
struct RecordFields<DictationInput> {
  static constexpr std::string_view name = "DictationInput";
  static constexpr auto fields = std::make_tuple(
      Field{"raw_text", &DictationInput::raw_text}, Field{"cleaned_text", &DictationInput::cleaned_text},
      Field{"app_context", &DictationInput::app_context}, Field{"started_at", &DictationInput::started_at},
      Field{"ended_at", &DictationInput::ended_at}, Field{"duration_ms", &DictationInput::duration_ms});
};

template <>
struct RecordFields<DictionaryEntry> {
  static constexpr std::string_view name = "DictionaryEntry";
  static constexpr auto fields =
      std::make_tuple(Field{"id", &DictionaryEntry::id}, Field{"term", &DictionaryEntry::term},
                      Field{"aliases", &DictionaryEntry::aliases}, Field{"enabled", &DictionaryEntry::enabled});
};

template <>
struct RecordFields<MeetingRecord> {
  static constexpr std::string_view name = "MeetingRecord";
  static constexpr auto fields = std::make_tuple(
      Field{"id", &MeetingRecord::id}, Field{"title", &MeetingRecord::title},
      Field{"started_at", &MeetingRecord::started_at}, Field{"ended_at", &MeetingRecord::ended_at},
      Field{"audio_path", &MeetingRecord::audio_path}, Field{"segment_count", &MeetingRecord::segment_count},
      Field{"speaker_count", &MeetingRecord::speaker_count});
};

template <>
struct RecordFields<MeetingSegmentInput> {
  static constexpr std::string_view name = "MeetingSegmentInput";
  static constexpr auto fields = std::make_tuple(
      Field{"speaker_label", &MeetingSegmentInput::speaker_label},
      Field{"t_start_ms", &MeetingSegmentInput::t_start_ms}, Field{"t_end_ms", &MeetingSegmentInput::t_end_ms},
      Field{"text", &MeetingSegmentInput::text}, Field{"confidence", &MeetingSegmentInput::confidence});
};

template <>
struct RecordFields<ProjectRecord> {
  static constexpr std::string_view name = "ProjectRecord";
  static constexpr auto fields = std::make_tuple(Field{"id", &ProjectRecord::id}, Field{"name", &ProjectRecord::name},
                                                 Field{"description", &ProjectRecord::description},
                                                 Field{"session_count", &ProjectRecord::session_count});
};

template <>
struct RecordFields<SearchHit> {
  static constexpr std::string_view name = "SearchHit";
  static constexpr auto fields = std::make_tuple(
      Field{"session_id", &SearchHit::session_id}, Field{"chunk_id", &SearchHit::chunk_id},
      Field{"kind", &SearchHit::kind}, Field{"title", &SearchHit::title}, Field{"started_at", &SearchHit::started_at},
      Field{"snippet", &SearchHit::snippet}, Field{"score", &SearchHit::score},
      Field{"t_start_ms", &SearchHit::t_start_ms}, Field{"speaker", &SearchHit::speaker});
};

template <>
struct RecordFields<SessionSummary> {
  static constexpr std::string_view name = "SessionSummary";
  static constexpr auto fields = std::make_tuple(
      Field{"id", &SessionSummary::id}, Field{"kind", &SessionSummary::kind}, Field{"title", &SessionSummary::title},
      Field{"started_at", &SessionSummary::started_at}, Field{"project_id", &SessionSummary::project_id},
      Field{"segment_count", &SessionSummary::segment_count}, Field{"speaker_count", &SessionSummary::speaker_count},
      Field{"preview", &SessionSummary::preview});
};

template <class Record>
requires requires { RecordFields<Record>::fields; }
struct WireType<Record> {
  static constexpr void describe(SignatureHasher& h) {
    h.add("record ").add(RecordFields<Record>::name).add("{");
    std::apply(
        [&](const auto&... field) {
          bool first = true;
          ((h.add(first ? "" : ", ").add(field.name).add(": "),
            WireType<typename std::remove_cvref_t<decltype(field)>::Type>::describe(h), first = false),
           ...);
        },
        RecordFields<Record>::fields);
    h.add("}");
  }
  static Record read(ByteReader& r) {
    Record record{};
    std::apply(
        [&](const auto&... field) {
          ((record.*field.member = WireType<typename std::remove_cvref_t<decltype(field)>::Type>::read(r)), ...);
        },
        RecordFields<Record>::fields);
    return record;
  }
  static void write(const Record& record, BufferWriter& w) {
    std::apply(
        [&](const auto&... field) {
          (WireType<typename std::remove_cvref_t<decltype(field)>::Type>::write(record.*field.member, w), ...);
        },
        RecordFields<Record>::fields);
  }
};

// Reads exactly one T from `bytes`: bytes left over fail the read.
template <class T>
T read_value(std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  T value = WireType<T>::read(reader);
  reader.finish();
  return value;
}

// A new buffer holding the serialized form of `value`.
template <class T>
ForeignBuffer write_value(const T& value) {
  BufferWriter writer;
  WireType<T>::write(value, writer);
  return writer.finish();
}

}  // namespace vesk_core::ffi::exports
