/*
 * Cleans and classifies UTF-8 vocabulary pieces. The trimming functions share one template and
 * differ in the predicate that says which scalars to drop, the word-boundary functions share one
 * byte-level replacement, and the yes/no tests walk the scalars and stop as soon as the answer is
 * known.
 */
#include "Corvane/ASR/PieceText.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvane::pieceText {
namespace {

bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isPunctuation(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Symbols are kept apart from punctuation, so trimPunctuationAndWhitespace turns "$5." into "$5".
bool isSymbol(UChar32 c) {
  switch (u_charType(c)) {
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// Tracks the byte range from the first kept scalar to the end of the last, so dropped scalars in
// between survive: " a b " gives bytes 1 to 4, "a b". If nothing is kept, begin stays at the size
// and the result is empty.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop) {
  size_t begin = text.size();
  size_t end = 0;
  forEachScalar(text, [&](UChar32 c, int32_t from, int32_t to) {
    if (!drop(c)) {
      if (begin == text.size()) begin = static_cast<size_t>(from);
      end = static_cast<size_t>(to);
    }
    return true;
  });
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string replaced(std::string_view piece, std::string_view replacement) {
  std::string out;
  out.reserve(piece.size());
  size_t position = 0;
  while (true) {
    // A byte search is enough, since a UTF-8 sequence cannot match in the middle of another
    // character.
    size_t found = piece.find(wordBoundary, position);
    if (found == std::string_view::npos) break;
    out.append(piece.substr(position, found - position));
    out.append(replacement);
    // Continues after the marker's three bytes, so the replacement is not searched again.
    position = found + wordBoundary.size();
  }
  out.append(piece.substr(position));
  return out;
}

}  // namespace

std::string replaceWordBoundary(std::string_view piece) { return replaced(piece, " "); }

std::string removeWordBoundary(std::string_view piece) { return replaced(piece, ""); }

bool startsWord(std::string_view piece) { return piece.starts_with(wordBoundary) || piece.starts_with(' '); }

std::string trimHorizontalWhitespace(std::string_view text) { return trimmed(text, isHorizontalSpace); }

std::string trimWhitespaceAndNewlines(std::string_view text) {
  return trimmed(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimPunctuationAndWhitespace(std::string_view text) {
  return trimmed(text, [](UChar32 c) { return isPunctuation(c) || isHorizontalSpace(c); });
}

bool isPunctuationOrSymbolsOnly(std::string_view text) {
  // Without this check the loop would not run and empty text would count as punctuation.
  if (text.empty()) return false;
  bool all = true;
  forEachScalar(text, [&](UChar32 c, int32_t, int32_t) {
    all = isPunctuation(c) || isSymbol(c);
    return all;
  });
  return all;
}

// Empty text counts as blank, because no scalar contradicts the initial true.
bool isBlank(std::string_view text) {
  bool blank = true;
  forEachScalar(text, [&](UChar32 c, int32_t, int32_t) {
    blank = u_isUWhiteSpace(c);
    return blank;
  });
  return blank;
}

bool startsWithLetter(std::string_view text) {
  bool letter = false;
  forEachScalar(text, [&](UChar32 c, int32_t, int32_t) {
    letter = u_isalpha(c);
    // Stops after the first scalar; empty text keeps the initial false.
    return false;
  });
  return letter;
}

}  // namespace corvane::pieceText
