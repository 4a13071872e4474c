/*
 * Converts between UTF-8 bytes and Unicode scalars. Validation and decoding both step through the
 * bytes with one sequence reader, so they agree on what is well formed. Validation stops at the
 * first bad sequence, while decoding replaces it and goes on.
 */
#include "text_processing/src/Utf8.hpp"

namespace text_processing {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `at`, or the length of its maximal
// invalid subpart (at least 1) with `valid` false.
std::size_t sequenceAt(std::string_view bytes, std::size_t at, char32_t& scalar, bool& valid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  valid = false;
  if (lead < 0x80) {
    scalar = lead;
    valid = true;
    return 1;
  }
  std::size_t length = 0;
  // Bounds for the second byte only. They shut out overlong forms (after E0 and F0), surrogates
  // (after ED) and values above U+10FFFF (after F4).
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence; each is skipped alone.
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return i;
    const unsigned char next = byte(at + i);
    // The offending byte is not consumed, as it may start the next sequence: E2 82 41 returns 2,
    // and decoding gives U+FFFD, then "A". `scalar` is then only partly built, so callers must
    // check `valid` first.
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return i;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  valid = true;
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t scalar = 0;
    bool valid = false;
    at += sequenceAt(bytes, at, scalar, valid);
    if (!valid) return false;
  }
  return true;
}

std::u32string decodeUtf8(std::string_view bytes, std::vector<std::size_t>* byteStarts) {
  std::u32string scalars;
  // No sequence yields more scalars than it has bytes, so the byte count is enough room.
  scalars.reserve(bytes.size());
  if (byteStarts) byteStarts->clear();
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t scalar = 0;
    bool valid = false;
    const std::size_t length = sequenceAt(bytes, at, scalar, valid);
    scalars.push_back(valid ? scalar : kReplacement);
    // Pushed for replaced sequences too, keeping the offsets parallel to the scalars; no entry
    // marks the end of the input.
    if (byteStarts) byteStarts->push_back(at);
    at += length;
  }
  return scalars;
}

// Does not check its input: surrogates and values above U+10FFFF must not be passed. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view scalars) {
  std::string out;
  // Only a lower bound, exact for ASCII; the string grows for longer sequences.
  out.reserve(scalars.size());
  for (char32_t scalar : scalars) appendUtf8(out, scalar);
  return out;
}

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace text_processing
