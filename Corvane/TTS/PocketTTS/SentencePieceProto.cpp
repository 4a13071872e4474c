/*
 * Walks a serialized message with a moving offset and collects its entries in order. Both message
 * levels loop over the same field reader, which checks a value's extent and steps past it, and
 * then pick out the fields they want by number and wire type. Bounds are offsets into the whole
 * buffer, so a nested entry is read in place. Lengths are checked against the end of the enclosing
 * message, so a damaged entry cannot read into the next one. A fault throws, and no partial list
 * is returned.
 */
#include "Corvane/TTS/PocketTTS/SentencePieceProto.hpp"

#include <bit>
#include <cstdint>

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::SentencePieceProto {

std::string describe(ParseErrorKind kind, const std::string&) {
  switch (kind) {
    case ParseErrorKind::invalidData:
      return "The SentencePiece model holds an unsupported field type or an over-long integer.";
    case ParseErrorKind::unexpectedEnd:
      return "The SentencePiece model ends inside a field.";
    case ParseErrorKind::invalidUtf8:
      return "The SentencePiece model holds a piece that is not UTF-8 text.";
  }
  return {};
}

namespace {

enum WireType : std::uint64_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// Base-128, least significant group first; bytes one to nine give seven bits each and a
// tenth only its lowest bit (bit 63), and must end the integer.
std::uint64_t readVarint(std::string_view bytes, std::size_t end, std::size_t& offset) {
  // For example, bytes AC 02 give 0x2C + (2 << 7) = 300.
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (offset >= end) throw ParseError::unexpectedEnd();
    const auto byte = static_cast<std::uint8_t>(bytes[offset++]);
    if (index == 9) {
      if (byte & 0x80) throw ParseError::invalidData();
      return value | (static_cast<std::uint64_t>(byte & 1) << 63);
    }
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if (!(byte & 0x80)) return value;
  }
  return value;
}

void skip(std::size_t count, std::size_t end, std::size_t& offset) {
  // Compares with the bytes left, because offset + count could wrap round. This relies on offset
  // never passing end.
  if (count > end - offset) throw ParseError::unexpectedEnd();
  offset += count;
}

// One field's key; for a length-delimited field also its bounds, checked against `end`.
struct Field {
  std::uint64_t number;
  std::uint64_t wireType;
  std::size_t start = 0, stop = 0;
};

// Reads the next key and moves past its value, except that a length-delimited value's
// bounds are returned (the offset then stands after it too).
Field nextField(std::string_view bytes, std::size_t end, std::size_t& offset) {
  const std::uint64_t key = readVarint(bytes, end, offset);
  // Key 0x0A is field 1 with wire type 2, and 0x15 is field 2 with wire type 5.
  Field field{key >> 3, key & 7};
  switch (field.wireType) {
    case varint:
      readVarint(bytes, end, offset);
      break;
    case fixed64:
      skip(8, end, offset);
      break;
    case lengthDelimited: {
      const std::uint64_t length = readVarint(bytes, end, offset);
      // Tested at the full 64 bits, before the cast and the addition below.
      if (length > end - offset) throw ParseError::unexpectedEnd();
      field.start = offset;
      field.stop = offset + static_cast<std::size_t>(length);
      offset = field.stop;
      break;
    }
    case fixed32:
      skip(4, end, offset);
      break;
    default:
      throw ParseError::invalidData();
  }
  return field;
}

Piece parsePiece(std::string_view bytes, std::size_t start, std::size_t end) {
  Piece piece;
  std::size_t offset = start;
  while (offset < end) {
    const Field field = nextField(bytes, end, offset);
    // A field 1 of another wire type is passed over, not treated as an error.
    if (field.number == 1 && field.wireType == lengthDelimited) {
      const std::string_view text = bytes.substr(field.start, field.stop - field.start);
      if (!StringUtils::isValidUtf8(text)) throw ParseError::invalidUtf8();
      piece.piece.assign(text);
    } else if (field.number == 2 && field.wireType == fixed32) {
      std::uint32_t bits = 0;
      // The offset already stands after the four bytes. Taking them last to first gives the same
      // value on any host: 00 00 80 BF becomes 0xBF800000, which is -1.0.
      for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<std::uint8_t>(bytes[offset - 4 + i]);
      piece.score = std::bit_cast<float>(bits);
    }
  }
  return piece;
}

}  // namespace

std::vector<Piece> parse(std::string_view bytes) {
  std::vector<Piece> pieces;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const Field field = nextField(bytes, bytes.size(), offset);
    if (field.number == 1 && field.wireType == lengthDelimited) {
      // An entry without text or score is still added, since the tokenizer uses the index as the
      // piece's id.
      pieces.push_back(parsePiece(bytes, field.start, field.stop));
    }
  }
  return pieces;
}

}  // namespace corvane::SentencePieceProto
