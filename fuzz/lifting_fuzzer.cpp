// libFuzzer target over the lifting of every argument and record type of the
// store interface, on both sides of it. The first byte picks the type, the rest
// is the buffer.
//
// The core library lifts strictly (one value, nothing more, valid UTF-8, tags
// and booleans 0 or 1), so a value it lifts must lower back to exactly the same
// bytes. The application's readers are lenient (a boolean byte other than 0 is
// true, invalid UTF-8 is replaced), but they must accept whatever the core
// library accepts and write the same bytes back, and what they write they must
// read again unchanged.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/Vesk/vesk_core/FfiConverters.hpp"
#include "fuzz/FuzzTarget.hpp"
#include "vesk-core/src/ffi/exports/wire.hpp"

namespace {

namespace core = vesk_core::ffi;
namespace wire = vesk_core::ffi::exports;
using Bytes = std::vector<std::uint8_t>;
using vesk::fuzz::require;

// Lifts `bytes` the way an argument arrives (a buffer of the library's own
// memory, taken over); returns whether it lifted.
template <class T>
bool core_round_trip(std::span<const uint8_t> bytes) {
  const wire::OwnedBuffer held(wire::buffer_from(bytes));
  T value;
  try {
    value = wire::read_value<T>(held.bytes());
  } catch (const wire::LiftError&) {
    return false;
  }
  const ForeignBuffer lowered = wire::write_value(value);
  require(lowered.len == bytes.size() && (bytes.empty() || std::memcmp(lowered.data, bytes.data(), bytes.size()) == 0));
  wire::release_buffer(lowered);
  return true;
}

template <class Converter>
Bytes app_write(const typename Converter::Value& value) {
  vesk::ByteWriter writer;
  Converter::write(value, writer);
  return writer.take();
}

template <class Converter>
void app_check(std::span<const uint8_t> bytes, bool core_lifted) {
  std::optional<typename Converter::Value> value;
  try {
    value = vesk::FfiConverterForeignBuffer<Converter>::readAll(bytes);
  } catch (const vesk::UniffiInternalError&) {
    require(!core_lifted);
    return;
  }
  const Bytes written = app_write<Converter>(*value);
  if (core_lifted) require(written == Bytes(bytes.begin(), bytes.end()));
  const auto again = vesk::FfiConverterForeignBuffer<Converter>::readAll(written);
  require(app_write<Converter>(again) == written);
}

template <class CoreType, class AppConverter>
void both_sides(std::span<const uint8_t> bytes) {
  app_check<AppConverter>(bytes, core_round_trip<CoreType>(bytes));
}

}  // namespace

// Every seed is small enough to keep as a file.
std::vector<std::string> vesk::fuzz::generatedSeeds() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 15) {
    case 0:
      // A text argument at the top level is its bytes alone, checked as UTF-8.
      try {
        wire::validate_utf8(bytes);
      } catch (const wire::LiftError&) {
      }
      break;
    case 1:
      core_round_trip<bool>(bytes);
      break;
    case 2:
      core_round_trip<std::string>(bytes);
      break;
    case 3:
      both_sides<std::optional<std::string>, vesk::FfiConverterOptionString>(bytes);
      break;
    case 4:
      both_sides<std::optional<int64_t>, vesk::FfiConverterOptionInt64>(bytes);
      break;
    case 5:
      both_sides<std::optional<double>, vesk::FfiConverterOptionDouble>(bytes);
      break;
    case 6:
      both_sides<std::vector<std::string>, vesk::FfiConverterSequenceString>(bytes);
      break;
    case 7:
      both_sides<std::vector<core::MeetingSegmentInput>, vesk::FfiConverterSequenceTypeMeetingSegmentInput>(bytes);
      break;
    case 8:
      both_sides<std::vector<core::DictationRecord>, vesk::FfiConverterSequenceTypeDictationRecord>(bytes);
      break;
    case 9:
      both_sides<std::vector<core::DictionaryEntry>, vesk::FfiConverterSequenceTypeDictionaryEntry>(bytes);
      break;
    case 10:
      both_sides<std::vector<core::MeetingRecord>, vesk::FfiConverterSequenceTypeMeetingRecord>(bytes);
      break;
    case 11:
      both_sides<std::vector<core::ProjectRecord>, vesk::FfiConverterSequenceTypeProjectRecord>(bytes);
      break;
    case 12:
      both_sides<std::vector<core::SearchHit>, vesk::FfiConverterSequenceTypeSearchHit>(bytes);
      break;
    case 13:
      both_sides<std::vector<core::SessionSummary>, vesk::FfiConverterSequenceTypeSessionSummary>(bytes);
      break;
    case 14:
      both_sides<std::vector<core::DictationInput>, vesk::FfiConverterSequenceTypeDictationInput>(bytes);
      break;
  }
  return 0;
}
