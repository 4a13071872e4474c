/*
 * Moves values between C++ and a compact big-endian byte form through converters that nest at
 * compile time: a sequence calls its element's converter, a record its fields', down to integers
 * and text. Outbound, write fills a ByteWriter, whose array becomes LoweredBytes and then a
 * ForeignBuffer; inbound, lift reads a buffer through a ReadCursor and gives the buffer back. The
 * bytes carry no field names or types, so both sides must agree on order and width. The describe
 * functions spell that layout out for the checksum, and must be kept in step with read and write.
 */
#pragma once
// Reading and writing the serialized forms that cross the store interface, and
// the converters of every value type the store's operations carry. A converter
// has a Value type, read (from a ReadCursor) and write (to a ByteWriter), and
// describe, its part of an operation's checksum text (interface_checksum.hpp).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "apps/Vesk/vesk_core/StoreCall.hpp"
#include "apps/Vesk/vesk_core/StoreRecords.hpp"
#include "apps/Vesk/vesk_core/UniffiInternalError.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "vesk-core/src/ffi/exports/interface_checksum.hpp"
#include "vesk-core/src/ffi/exports/vesk_core_ffi.h"

namespace vesk {

using SignatureHasher = vesk_core::ffi::exports::SignatureHasher;

// UTF-8 bytes as text, each invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);

// A received buffer's bytes, read in place from offset 0 on.
class ReadCursor {
 public:
  // The cursor does not own the bytes: they must outlive it and every span that readBytes returns.
  explicit ReadCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // A big-endian integer of 1, 4 or 8 bytes.
  template <class T>
  T readInt() {
    // Each step shifts the value left by eight bits and adds the next byte: 00 00 01 02 gives 1
    // and then 1 * 256 + 2 = 258. FF FF FF FE read as a signed 32-bit integer gives -2.
    T value = 0;
    // readBytes checks the whole width before the loop starts, so a short buffer throws and no
    // partial number is returned. The shift is done on the unsigned type to keep the sign out of
    // it.
    for (const std::uint8_t byte : readBytes(sizeof(T)))
      value = static_cast<T>((static_cast<std::make_unsigned_t<T>>(value) << 8) | byte);
    return value;
  }
  // A signed 32-bit length or count; a negative one cannot be trusted.
  std::size_t readLength() {
    const auto length = readInt<std::int32_t>();
    // Must come before the cast, which would turn -1 into the largest size_t.
    if (length < 0) throw UniffiInternalError(UniffiInternalError::Case::bufferOverflow);
    return static_cast<std::size_t>(length);
  }
  // Returns a view into the buffer, not a copy, and moves the offset past it.
  std::span<const std::uint8_t> readBytes(std::size_t count) {
    // offset_ never exceeds the size, so this subtraction cannot wrap, whereas offset_ + count
    // could for a huge count. On failure the offset stays where it was.
    if (bytes_.size() - offset_ < count) throw UniffiInternalError(UniffiInternalError::Case::bufferOverflow);
    const auto part = bytes_.subspan(offset_, count);
    offset_ += count;
    return part;
  }
  std::size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

// A growable byte array for one value on its way to the core library.
class ByteWriter {
 public:
  template <class T>
  void writeInt(T value) {
    // Highest byte first: a 32-bit value uses shifts 24, 16, 8 and 0, so 258 is written as 00 00
    // 01 02. shift has to be signed, since the loop ends when it reaches -8; an unsigned one would
    // never fall below zero.
    for (int shift = (sizeof(T) - 1) * 8; shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::make_unsigned_t<T>>(value) >> shift));
  }
  // Lengths and counts are signed 32-bit: larger values cannot be sent.
  void writeLength(std::size_t length) {
    // Checked before the narrowing cast: 2147483648 would become a negative number, which
    // readLength refuses on the reading side.
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw std::length_error("a text or list of " + std::to_string(length) +
                              " bytes or elements is too large for the store interface");
    writeInt(static_cast<std::int32_t>(length));
  }
  void writeBytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Moves the array out, so this is the last call on a writer; do not count on its contents
  // afterwards.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// An argument already serialized on this side, not yet handed to the core library.
struct LoweredBytes {
  // Held in an ordinary vector, so an exception during serializing or the size check needs no
  // foreign buffer to be released.
  std::vector<std::uint8_t> bytes;
};

// A view of the caller's text, valid only as long as that text. The size is taken from the view,
// so embedded zero bytes are kept, and nothing checks that the bytes are valid UTF-8.
inline std::span<const std::uint8_t> utf8Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// As an argument of its own the integer crosses as a plain C value through lower; read and write
// serve only when it sits inside a serialized value, where it takes eight bytes.
struct FfiConverterInt64 {
  using Value = std::int64_t;
  using FfiType = std::int64_t;
  // This spelling goes into the hash, so changing it changes the checksum of the operations that
  // carry the type, even though the bytes stay the same.
  static constexpr void describe(SignatureHasher& h) { h.add("i64"); }
  static Value read(ReadCursor& cursor) { return cursor.readInt<std::int64_t>(); }
  static void write(Value value, ByteWriter& writer) { writer.writeInt(value); }
  static FfiType lower(Value value) { return value; }
};

// Four bytes like a length, but unsigned: the full 32-bit range is valid and nothing is rejected
// for its value.
struct FfiConverterUInt32 {
  using Value = std::uint32_t;
  using FfiType = std::uint32_t;
  static constexpr void describe(SignatureHasher& h) { h.add("u32"); }
  static Value read(ReadCursor& cursor) { return cursor.readInt<std::uint32_t>(); }
  static void write(Value value, ByteWriter& writer) { writer.writeInt(value); }
  static FfiType lower(Value value) { return value; }
};

struct FfiConverterBool {
  using Value = bool;
  using FfiType = std::int8_t;
  static constexpr void describe(SignatureHasher& h) { h.add("bool"); }
  // Any byte other than zero counts as true, so 2 reads as true. The tag of an optional is
  // stricter and throws on 2.
  static Value read(ReadCursor& cursor) { return cursor.readInt<std::uint8_t>() != 0; }
  static void write(Value value, ByteWriter& writer) { writer.writeInt<std::uint8_t>(value ? 1 : 0); }
  static FfiType lower(Value value) { return value ? 1 : 0; }
};

// Has no FfiType and no lower, so a double can travel inside a record or an optional but not as an
// argument of its own.
struct FfiConverterDouble {
  using Value = double;
  static constexpr void describe(SignatureHasher& h) { h.add("f64"); }
  // The 64 bits are carried as an integer and not converted as a number, so negative zero and
  // infinities survive. 1.0 travels as 3F F0 followed by six zero bytes.
  static Value read(ReadCursor& cursor) { return std::bit_cast<double>(cursor.readInt<std::uint64_t>()); }
  static void write(Value value, ByteWriter& writer) { writer.writeInt(std::bit_cast<std::uint64_t>(value)); }
};

// Text. Inside other values it carries its byte length; at the top level (an
// argument or a result that is itself a text) a buffer holds its bytes alone.
struct FfiConverterString {
  using Value = std::string;
  using FfiType = ForeignBuffer;
  static constexpr void describe(SignatureHasher& h) { h.add("string"); }
  // The length is read first and counts bytes, not characters. Invalid input does not throw: a
  // lone FF byte becomes U+FFFD, so the resulting text can be longer than the bytes received.
  static Value read(ReadCursor& cursor) { return decodeUtf8Lossy(cursor.readBytes(cursor.readLength())); }
  // The two-byte character U+00E9 is written as 00 00 00 02 C3 A9. An empty text is just four zero
  // bytes.
  static void write(const Value& value, ByteWriter& writer) {
    writer.writeLength(value.size());
    writer.writeBytes(utf8Bytes(value));
  }
  // No length prefix here, because the buffer's own len gives it. That bypasses writeLength, so
  // the same signed 32-bit limit is checked by hand.
  static LoweredBytes lowerBytes(const Value& value) {
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw std::length_error("a text of " + std::to_string(value.size()) +
                              " bytes is too large for the store interface");
    return {std::vector<std::uint8_t>(value.begin(), value.end())};
  }
  // The temporary from lowerBytes lives until the end of this statement, long enough for
  // makeForeignBuffer to read it.
  static ForeignBuffer lower(const Value& value) { return makeForeignBuffer(lowerBytes(value).bytes); }
  // Takes the buffer over: the caller must neither use nor deallocate it afterwards.
  static Value lift(ForeignBuffer buffer) {
    std::string text;
    // A null data pointer means an empty text, and the decoder is not called for it.
    if (buffer.data != nullptr) text = decodeUtf8Lossy({buffer.data, static_cast<std::size_t>(buffer.len)});
    deallocate(buffer);
    return text;
  }
};

// Values that travel serialized in a buffer (optionals, sequences, records):
// lifting reads exactly one value and gives the buffer back.
template <class Converter>
struct FfiConverterForeignBuffer {
  using FfiType = ForeignBuffer;

  // Reads one value that must fill `bytes` exactly.
  // Deduced return and parameter types: Converter is still incomplete here.
  static auto readAll(std::span<const std::uint8_t> bytes) {
    ReadCursor cursor(bytes);
    auto value = Converter::read(cursor);
    // Leftover bytes mean that the two sides disagree about the layout. An optional with tag 0
    // followed by one more byte, for example, reads as empty and then throws here instead of
    // hiding the mismatch.
    if (cursor.remaining() != 0) throw UniffiInternalError(UniffiInternalError::Case::incompleteData);
    return value;
  }
  static auto lift(ForeignBuffer buffer) {
    // Given back whether or not it could be read.
    struct Release {
      ForeignBuffer buffer;
      // Runs after the return value has been built, or while an exception leaves lift. The value
      // must therefore own its data; texts do, since decoding copies them out of the buffer.
      ~Release() { deallocate(buffer); }
    } release{buffer};
    // Unlike for a text, an empty buffer is not an empty value here: an empty list still needs its
    // four-byte count, so zero bytes throw bufferOverflow.
    return readAll({buffer.data, static_cast<std::size_t>(buffer.len)});
  }
  // Every argument is serialized in full before its total size is known, so the limit is checked
  // at the end.
  static LoweredBytes lowerBytes(const auto& value) {
    ByteWriter writer;
    Converter::write(value, writer);
    auto bytes = writer.take();
    // Needed besides the checks in writeLength, which look at one text or list at a time: two
    // texts of 1.5 billion bytes each pass there, but together they exceed the 2147483647 that a
    // buffer may hold.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw std::length_error("an argument of " + std::to_string(bytes.size()) +
                              " bytes is too large for the store interface");
    return {std::move(bytes)};
  }
  static ForeignBuffer lower(const auto& value) { return makeForeignBuffer(lowerBytes(value).bytes); }
};

// One tag byte, then the value if there is one: an empty optional integer takes one byte, 00, and
// a present 64-bit one takes nine, 01 and its eight bytes. Passing itself to the base gives this
// converter lift and lower built on its own read and write.
template <class Inner>
struct FfiConverterOption : FfiConverterForeignBuffer<FfiConverterOption<Inner>> {
  using Value = std::optional<typename Inner::Value>;
  // The inner type's text goes between the brackets, so nested types spell themselves out: an
  // optional text adds optional<string>.
  static constexpr void describe(SignatureHasher& h) {
    h.add("optional<");
    Inner::describe(h);
    h.add(">");
  }
  static Value read(ReadCursor& cursor) {
    switch (cursor.readInt<std::uint8_t>()) {
      case 0:
        return std::nullopt;
      case 1:
        return Inner::read(cursor);
      default:
        // Any other tag means the cursor is not at an optional, and reading on would take
        // unrelated bytes for a value.
        throw UniffiInternalError(UniffiInternalError::Case::unexpectedOptionalTag);
    }
  }
  static void write(const Value& value, ByteWriter& writer) {
    writer.writeInt<std::uint8_t>(value ? 1 : 0);
    if (value) Inner::write(*value, writer);
  }
};

// A four-byte count, then the elements with no separators: a list holding only "ab" is 00 00 00
// 01, 00 00 00 02, 61 62, ten bytes in all.
template <class Inner>
struct FfiConverterSequence : FfiConverterForeignBuffer<FfiConverterSequence<Inner>> {
  using Value = std::vector<typename Inner::Value>;
  static constexpr void describe(SignatureHasher& h) {
    h.add("sequence<");
    Inner::describe(h);
    h.add(">");
  }
  static Value read(ReadCursor& cursor) {
    const std::size_t count = cursor.readLength();
    Value values;
    // The count comes from the buffer and may be wrong, so the reservation is capped by the bytes
    // left, as the element types used here take at least one byte each. A count of two billion
    // with ten bytes left reserves room for ten, and the loop then throws when the bytes run out.
    values.reserve(std::min(count, cursor.remaining()));
    for (std::size_t i = 0; i < count; ++i) values.push_back(Inner::read(cursor));
    return values;
  }
  static void write(const Value& values, ByteWriter& writer) {
    // An empty list still writes its count, four zero bytes, which read needs to find.
    writer.writeLength(values.size());
    for (const auto& value : values) Inner::write(value, writer);
  }
};

// A name usable as a template argument.
template <std::size_t N>
struct FixedName {
  // Public because a class type can be a template argument only if all its members are public.
  char text[N];
  // Deliberately not explicit, so that a literal such as "id" can stand directly in a template
  // argument list. N is deduced from the literal and includes its closing zero.
  constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
  // Leaves out the closing zero, which would otherwise enter the checksum text: "id" has N = 3 and
  // a view of two characters.
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One record field: its name on the interface (the core library's), its member
// and its converter.
template <FixedName Name, auto Member, class Converter>
struct RecordField {
  // Member is a pointer to member fixed at compile time, so the field needs no stored state;
  // Record is deduced from the argument and must be the type that Member belongs to.
  template <class Record>
  static void read(Record& record, ReadCursor& cursor) {
    record.*Member = Converter::read(cursor);
  }
  template <class Record>
  static void write(const Record& record, ByteWriter& writer) {
    Converter::write(record.*Member, writer);
  }
  static constexpr void describe(SignatureHasher& h) {
    // Gives, for example, "id: i64". The name appears only in this text, never in the serialized
    // bytes.
    h.add(Name.view()).add(": ");
    Converter::describe(h);
  }
};

// A record: its fields in serialized order, no header and no terminator.
template <FixedName Name, class Record, class... Fields>
struct FfiConverterRecord {
  using Value = Record;
  // For DictionaryEntry this builds "record DictionaryEntry{id: i64, term: string, aliases:
  // sequence<string>, enabled: bool}". Names, order and types all count, so renaming or moving a
  // field changes the checksum.
  static constexpr void describe(SignatureHasher& h) {
    h.add("record ").add(Name.view()).add("{");
    // Makes the separator empty before the first field and ", " before the later ones.
    bool first = true;
    ((h.add(first ? "" : ", "), Fields::describe(h), first = false), ...);
    h.add("}");
  }
  static Value read(ReadCursor& cursor) {
    // Starts from a value-initialized record, so the type must be default constructible. The fold
    // over the comma operator runs strictly left to right, which makes the order of Fields the
    // order in the buffer.
    Record record{};
    (Fields::read(record, cursor), ...);
    return record;
  }
  // The same Fields list drives read, write and describe, so these three cannot drift apart, but
  // its order must match the other side. Swapping two fields of the same type, such as t_start_ms
  // and t_end_ms, would still read without an error and put each value in the wrong member.
  static void write(const Value& record, ByteWriter& writer) { (Fields::write(record, writer), ...); }
};

using FfiConverterOptionString = FfiConverterOption<FfiConverterString>;
using FfiConverterOptionInt64 = FfiConverterOption<FfiConverterInt64>;
using FfiConverterOptionDouble = FfiConverterOption<FfiConverterDouble>;
using FfiConverterSequenceString = FfiConverterSequence<FfiConverterString>;

using FfiConverterTypeDictationRecord =
    FfiConverterRecord<"DictationRecord", DictationRecord, RecordField<"id", &DictationRecord::id, FfiConverterInt64>,
                       RecordField<"raw_text", &DictationRecord::rawText, FfiConverterString>,
                       RecordField<"cleaned_text", &DictationRecord::cleanedText, FfiConverterOptionString>,
                       RecordField<"app_context", &DictationRecord::appContext, FfiConverterOptionString>,
                       RecordField<"started_at", &DictationRecord::startedAt, FfiConverterString>,
                       RecordField<"duration_ms", &DictationRecord::durationMs, FfiConverterInt64>>;

using FfiConverterTypeDictationInput =
    FfiConverterRecord<"DictationInput", DictationInput,
                       RecordField<"raw_text", &DictationInput::rawText, FfiConverterString>,
                       RecordField<"cleaned_text", &DictationInput::cleanedText, FfiConverterOptionString>,
                       RecordField<"app_context", &DictationInput::appContext, FfiConverterOptionString>,
                       RecordField<"started_at", &DictationInput::startedAt, FfiConverterString>,
                       RecordField<"ended_at", &DictationInput::endedAt, FfiConverterString>,
                       RecordField<"duration_ms", &DictationInput::durationMs, FfiConverterInt64>>;

using FfiConverterTypeDictionaryEntry =
    FfiConverterRecord<"DictionaryEntry", DictionaryEntry, RecordField<"id", &DictionaryEntry::id, FfiConverterInt64>,
                       RecordField<"term", &DictionaryEntry::term, FfiConverterString>,
                       RecordField<"aliases", &DictionaryEntry::aliases, FfiConverterSequenceString>,
                       RecordField<"enabled", &DictionaryEntry::enabled, FfiConverterBool>>;

using FfiConverterTypeMeetingRecord =
    FfiConverterRecord<"MeetingRecord", MeetingRecord, RecordField<"id", &MeetingRecord::id, FfiConverterInt64>,
                       RecordField<"title", &MeetingRecord::title, FfiConverterOptionString>,
                       RecordField<"started_at", &MeetingRecord::startedAt, FfiConverterString>,
                       RecordField<"ended_at", &MeetingRecord::endedAt, FfiConverterOptionString>,
                       RecordField<"audio_path", &MeetingRecord::audioPath, FfiConverterOptionString>,
                       RecordField<"segment_count", &MeetingRecord::segmentCount, FfiConverterInt64>,
                       RecordField<"speaker_count", &MeetingRecord::speakerCount, FfiConverterInt64>>;

using FfiConverterTypeMeetingSegmentInput =
    FfiConverterRecord<"MeetingSegmentInput", MeetingSegmentInput,
                       RecordField<"speaker_label", &MeetingSegmentInput::speakerLabel, FfiConverterString>,
                       RecordField<"t_start_ms", &MeetingSegmentInput::tStartMs, FfiConverterInt64>,
                       RecordField<"t_end_ms", &MeetingSegmentInput::tEndMs, FfiConverterInt64>,
                       RecordField<"text", &MeetingSegmentInput::text, FfiConverterString>,
                       RecordField<"confidence", &MeetingSegmentInput::confidence, FfiConverterOptionDouble>>;

using FfiConverterTypeProjectRecord =
    FfiConverterRecord<"ProjectRecord", ProjectRecord, RecordField<"id", &ProjectRecord::id, FfiConverterInt64>,
                       RecordField<"name", &ProjectRecord::name, FfiConverterString>,
                       RecordField<"description", &ProjectRecord::description, FfiConverterOptionString>,
                       RecordField<"session_count", &ProjectRecord::sessionCount, FfiConverterInt64>>;

using FfiConverterTypeSearchHit =
    FfiConverterRecord<"SearchHit", SearchHit, RecordField<"session_id", &SearchHit::sessionId, FfiConverterInt64>,
                       RecordField<"chunk_id", &SearchHit::chunkId, FfiConverterInt64>,
                       RecordField<"kind", &SearchHit::kind, FfiConverterString>,
                       RecordField<"title", &SearchHit::title, FfiConverterOptionString>,
                       RecordField<"started_at", &SearchHit::startedAt, FfiConverterString>,
                       RecordField<"snippet", &SearchHit::snippet, FfiConverterString>,
                       RecordField<"score", &SearchHit::score, FfiConverterDouble>,
                       RecordField<"t_start_ms", &SearchHit::tStartMs, FfiConverterInt64>,
                       RecordField<"speaker", &SearchHit::speaker, FfiConverterOptionString>>;

using FfiConverterTypeSessionSummary =
    FfiConverterRecord<"SessionSummary", SessionSummary, RecordField<"id", &SessionSummary::id, FfiConverterInt64>,
                       RecordField<"kind", &SessionSummary::kind, FfiConverterString>,
                       RecordField<"title", &SessionSummary::title, FfiConverterOptionString>,
                       RecordField<"started_at", &SessionSummary::startedAt, FfiConverterString>,
                       RecordField<"project_id", &SessionSummary::projectId, FfiConverterOptionInt64>,
                       RecordField<"segment_count", &SessionSummary::segmentCount, FfiConverterInt64>,
                       RecordField<"speaker_count", &SessionSummary::speakerCount, FfiConverterInt64>,
                       RecordField<"preview", &SessionSummary::preview, FfiConverterString>>;

using FfiConverterSequenceTypeDictationRecord = FfiConverterSequence<FfiConverterTypeDictationRecord>;
using FfiConverterSequenceTypeDictationInput = FfiConverterSequence<FfiConverterTypeDictationInput>;
using FfiConverterSequenceTypeDictionaryEntry = FfiConverterSequence<FfiConverterTypeDictionaryEntry>;
using FfiConverterSequenceTypeMeetingRecord = FfiConverterSequence<FfiConverterTypeMeetingRecord>;
using FfiConverterSequenceTypeMeetingSegmentInput = FfiConverterSequence<FfiConverterTypeMeetingSegmentInput>;
using FfiConverterSequenceTypeProjectRecord = FfiConverterSequence<FfiConverterTypeProjectRecord>;
using FfiConverterSequenceTypeSearchHit = FfiConverterSequence<FfiConverterTypeSearchHit>;
using FfiConverterSequenceTypeSessionSummary = FfiConverterSequence<FfiConverterTypeSessionSummary>;

// The store's error: variant 1 (Failure), then the message.
struct FfiConverterTypeVeskError : FfiConverterForeignBuffer<FfiConverterTypeVeskError> {
  using Value = VeskError;
  // Only read is defined, so errors can be lifted but not lowered. The inherited lift also
  // requires that nothing follows the message.
  static Value read(ReadCursor& cursor) {
    // The variant number is a four-byte integer counted from 1, unlike the one-byte tag of an
    // optional. Any other number throws before the message is read, since its layout would be
    // unknown.
    if (cursor.readInt<std::int32_t>() != 1) throw UniffiInternalError(UniffiInternalError::Case::unexpectedEnumCase);
    return VeskError::Failure(FfiConverterString::read(cursor));
  }
};

}  // namespace vesk
