/*
 * Checks UTF-8 and decodes big-endian integers for the templates that lift values from buffers.
 * The reader's integer and length reads go through take, which does the bounds check and moves the
 * shared offset, so values must be read in serialized order. Failures leave as LiftError.
 */
#include "vesk-core/src/ffi/exports/wire.hpp"

namespace vesk_core::ffi::exports {

namespace {

bool continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The width of a sequence from its first byte; 0 for a byte that starts none.
std::size_t sequence_width(uint8_t first) {
  if (first < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, so they count as no start at all.
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

// The allowed range of the second byte, which rules out overlong forms,
// surrogates and code points past U+10FFFF.
bool second_byte_fits(uint8_t first, uint8_t second) {
  switch (first) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return continuation(second);
  }
}

[[noreturn]] void invalid_sequence(std::size_t length, std::size_t index) {
  throw LiftError("invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index));
}

[[noreturn]] void incomplete_sequence(std::size_t index) {
  throw LiftError("incomplete utf-8 byte sequence from index " + std::to_string(index));
}

}  // namespace

void validate_utf8(std::span<const uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t first = bytes[i];
    const std::size_t width = sequence_width(first);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) invalid_sequence(1, i);
    // Reports the longest prefix that could still have been valid, as the
    // length of the invalid sequence.
    for (std::size_t k = 1; k < width; ++k) {
      // Tested before the byte is read, which keeps the index in bounds. A cut-off sequence is
      // called incomplete only if the bytes present fit.
      if (i + k >= bytes.size()) incomplete_sequence(i);
      const bool fits = k == 1 ? second_byte_fits(first, bytes[i + 1]) : continuation(bytes[i + k]);
      // For E2 82 41 at index 5, 41 fails at k = 2, so the message says 2 bytes from index 5.
      if (!fits) invalid_sequence(k, i);
    }
    i += width;
  }
}

uint32_t ByteReader::u32() {
  const auto b = take(4);
  // Each byte is widened first, as a shift by 24 could overflow a promoted int. 00 00 01 02 gives
  // 258.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

uint64_t ByteReader::u64() {
  uint64_t value = 0;
  for (const uint8_t byte : take(8)) value = value << 8 | byte;
  return value;
}

std::size_t ByteReader::length() {
  // FF FF FF FF turns into -1 here and is refused.
  const auto value = static_cast<int32_t>(u32());
  if (value < 0) throw LiftError("out of range integral type conversion attempted");
  return static_cast<std::size_t>(value);
}

std::span<const uint8_t> ByteReader::take(std::size_t count) {
  // Comparing with the remainder avoids a sum that could wrap, and a failed read leaves the offset
  // unmoved.
  if (remaining() < count)
    throw LiftError("not enough bytes remaining in buffer (" + std::to_string(remaining()) + " < " +
                    std::to_string(count) + ")");
  // A view, not a copy: it is valid only while the underlying buffer lives.
  const auto part = bytes_.subspan(offset_, count);
  offset_ += count;
  return part;
}

void ByteReader::finish() const {
  if (remaining() != 0)
    throw LiftError("junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")");
}

}  // namespace vesk_core::ffi::exports
