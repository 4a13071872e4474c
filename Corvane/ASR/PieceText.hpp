#pragma once
#include <unicode/utf8.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

// Token id to vocabulary piece, as the model bundle loads it. A piece that begins
// with U+2581 starts a word.
using AsrVocabulary = std::unordered_map<int, std::string>;

// Text helpers over vocabulary pieces (UTF-8). The recognizer's text rules use
// Unicode classes (space separators, punctuation, symbols), so they go through ICU.
namespace pieceText {

inline constexpr std::string_view wordBoundary = "\u2581";

// Calls `visit(scalar, begin, end)` for each scalar of UTF-8 text (a malformed
// sequence arrives as a negative scalar); stops when `visit` returns false.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
  int32_t offset = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (offset < length) {
    int32_t begin = offset;
    UChar32 scalar;
    U8_NEXT(bytes, offset, length, scalar);
    if (!visit(scalar, begin, offset)) return;
  }
}

// Every U+2581 replaced by one space.
std::string replaceWordBoundary(std::string_view piece);
// Every U+2581 removed.
std::string removeWordBoundary(std::string_view piece);
// True when the piece begins with U+2581 or a space.
bool startsWord(std::string_view piece);
// Space separators (Zs) and horizontal tabs trimmed from both ends; line breaks stay.
std::string trimHorizontalWhitespace(std::string_view text);
// White space and line breaks (the Unicode White_Space property) trimmed from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Punctuation (P*) and horizontal whitespace trimmed from both ends.
std::string trimPunctuationAndWhitespace(std::string_view text);
// True when the text is non-empty and every scalar is punctuation (P*) or a symbol (S*).
bool isPunctuationOrSymbolsOnly(std::string_view text);
// True when the text holds nothing but white space and line breaks.
bool isBlank(std::string_view text);
// True when the first scalar is a letter.
bool startsWithLetter(std::string_view text);

}  // namespace pieceText
}  // namespace corvane
