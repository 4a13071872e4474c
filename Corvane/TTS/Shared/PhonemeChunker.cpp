/*
 * Splits long text into pieces a synthesizer can take one at a time. The text is first broken into
 * grapheme clusters, and all limits and indexes count those, not bytes, so a cut never lands
 * inside a character. A window slides over the clusters, and each chosen range is trimmed and
 * joined by one helper.
 */
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"

#include <unicode/uchar.h>

#include <cstddef>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Shared/TTSError.hpp"

namespace corvane::PhonemeChunker {

namespace {

// Judges a cluster by its first scalar only.
bool isChunkWhitespace(const std::string& character) {
  return u_hasBinaryProperty(StringUtils::firstScalar(character), UCHAR_WHITE_SPACE);
}

// Separators (category Z), tab to carriage return, and NEL.
bool isTrimmedAway(const std::string& character) {
  const UChar32 c = StringUtils::firstScalar(character);
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

void appendChunk(const std::vector<std::string>& characters, std::size_t begin, std::size_t end,
                 std::vector<std::string>& pieces) {
  while (begin < end && isTrimmedAway(characters[begin])) ++begin;
  while (end > begin && isTrimmedAway(characters[end - 1])) --end;
  // A range of nothing but whitespace adds no piece, so blank text gives an empty list.
  if (begin == end) return;
  std::string piece;
  for (std::size_t i = begin; i < end; ++i) piece += characters[i];
  pieces.push_back(std::move(piece));
}

}  // namespace

const std::unordered_set<std::string>& defaultBoundaryPunctuation() {
  static const std::unordered_set<std::string> marks = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
  return marks;
}

std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::unordered_set<std::string>& boundaryPunctuation) {
  if (maxLength < 1) {
    throw TTSError::processingFailed("PhonemeChunker maxLength must be at least 1, got " + std::to_string(maxLength));
  }
  const std::vector<std::string> characters = StringUtils::characters(text);
  std::vector<std::string> pieces;
  const auto limit = static_cast<std::size_t>(maxLength);
  if (characters.size() <= limit) {
    appendChunk(characters, 0, characters.size(), pieces);
    return pieces;
  }
  std::size_t start = 0;
  while (start < characters.size() && isChunkWhitespace(characters[start])) ++start;
  // The subtraction cannot wrap, since start never passes the end. Each round moves start by at
  // least one character, because the limit is at least 1.
  while (characters.size() - start > limit) {
    const std::size_t windowEnd = start + limit;
    std::size_t cut = windowEnd;
    // Searches backwards for the last boundary. With "ab cd ef" and a limit of 4, the first window
    // is "ab c", the cut falls after the space and the piece is "ab"; then come "cd" and "ef".
    for (std::size_t at = windowEnd - 1; at > start; --at) {
      if (isChunkWhitespace(characters[at]) || boundaryPunctuation.contains(characters[at])) {
        cut = at + 1;
        break;
      }
    }
    appendChunk(characters, start, cut, pieces);
    start = cut;
    while (start < characters.size() && isChunkWhitespace(characters[start])) ++start;
  }
  appendChunk(characters, start, characters.size(), pieces);
  return pieces;
}

}  // namespace corvane::PhonemeChunker
