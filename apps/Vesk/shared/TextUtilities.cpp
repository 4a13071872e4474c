/*
 * Trims, counts, cuts, compares and composes UTF-8 text by Unicode rules through ICU. Trimming
 * walks the bytes themselves; the other functions convert to ICU's UTF-16 strings first, and those
 * that return changed text convert back. Where ICU reports an error, the functions that check for
 * one fall back to a simpler answer instead of throwing.
 */
#include "apps/Vesk/shared/TextUtilities.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace vesk {
namespace {

bool isWhitespaceOrNewline(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Ill-formed bytes become U+FFFD here, so converting there and back need not give the same bytes.
icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string trimmedWhitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // A negative `c` marks ill-formed UTF-8: trimming stops there and keeps those bytes.
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    end = previous;
  }
  return std::string(text.substr(start, end - start));
}

std::size_t characterCount(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  auto string = unicode(text);
  // Checked before `breaks` is used, since a failed creation leaves no usable iterator. Code
  // points are counted instead: "e" with a combining accent then gives 2, not 1.
  if (U_FAILURE(status)) return static_cast<std::size_t>(string.countChar32());
  breaks->setText(string);
  std::size_t count = 0;
  for (int32_t boundary = breaks->next(); boundary != icu::BreakIterator::DONE; boundary = breaks->next()) ++count;
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  auto string = unicode(text);
  if (U_FAILURE(status)) return std::string(text);
  breaks->setText(string);
  int32_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int32_t next = breaks->next();
    if (next == icu::BreakIterator::DONE) break;
    // An offset in UTF-16 units, not characters. When the text runs out before `count`, it stays
    // at the text's end.
    end = next;
  }
  return utf8(string.tempSubString(0, end));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Full folding makes "Straße" equal "STRASSE"; nothing is normalized, so a composed "é" differs
  // from "e" with a combining accent.
  return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string composedNFC(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  auto normalized = nfc->normalize(unicode(text), status);
  return U_FAILURE(status) ? std::string(text) : utf8(normalized);
}

std::string shortenedToCharacters(std::string_view text, std::size_t count) {
  if (characterCount(text) <= count) return std::string(text);
  // The ellipsis comes on top of `count`: "abcdef" cut to 5 gives "abcde…", six characters.
  return prefixCharacters(text, count) + "…";
}

}  // namespace vesk
