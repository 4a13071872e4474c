/*
 * Converts between text and numbers, splits UTF-8 into scalars or grapheme clusters, and measures
 * edit distances. ICU supplies character properties, cluster boundaries and NFC, though pure ASCII
 * text is split without it. Clusters come in two forms: graphemeClusters gives normalized UTF-16,
 * on which counting and the string distance rest, while forEachCharacter gives the original bytes,
 * on which characters and trimmedWhitespace rest. Distances over 32-bit symbols go through
 * EditPattern when the shorter side has at most 64 symbols, otherwise through the table in the
 * header.
 */
#include "Corvane/Shared/StringUtils.hpp"

#include <locale.h>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/system/RegularFile.hpp"

namespace corvane::StringUtils {

std::string readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  auto contents = platform::system::readRegularFile(path, maxBytes);
  if (!contents) throw std::runtime_error(platform::system::fileErrorText(path, contents.error()) + ".");
  return std::move(*contents);
}

namespace {

template <typename Number>
std::string shortestDecimalOf(Number value) {
  if (std::isnan(value)) return "nan";  // whatever its sign bit
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // `error` needs no check.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // Whole numbers get ".0"; exponents, infinities and NaN stand as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string shortestDecimal(float value) { return shortestDecimalOf(value); }
std::string shortestDecimal(double value) { return shortestDecimalOf(value); }

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string shapeDescription(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

std::vector<std::u16string> graphemeClusters(std::string_view text) {
  // ASCII text breaks between every two characters but a CR LF pair: no ICU needed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::vector<std::u16string> clusters;
    clusters.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        clusters.emplace_back(u"\r\n");
        // Steps over the LF already taken: "a\r\nb" gives three clusters, not four.
        ++i;
      } else {
        clusters.emplace_back(1, static_cast<char16_t>(text[i]));
      }
    }
    return clusters;
  }
  // Ill-formed bytes become U+FFFD here, so they still take part in counts and comparisons.
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::vector<std::u16string> clusters;
  if (U_FAILURE(status)) {
    // Without ICU's data each code unit stands alone; equal texts still compare equal.
    for (int32_t i = 0; i < unicode.length(); ++i) clusters.emplace_back(1, unicode.charAt(i));
    return clusters;
  }
  breaks->setText(unicode);
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    UErrorCode normalizeStatus = U_ZERO_ERROR;
    // NFC turns "e" followed by U+0301 into the single U+00E9, so both spellings compare equal.
    // The substring only borrows from `unicode`, which must outlive the loop.
    const icu::UnicodeString cluster = nfc->normalize(unicode.tempSubStringBetween(start, end), normalizeStatus);
    clusters.emplace_back(reinterpret_cast<const char16_t*>(cluster.getBuffer()),
                          static_cast<std::size_t>(cluster.length()));
  }
  return clusters;
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  const std::string_view digits = text.substr(text.starts_with('+') || text.starts_with('-') ? 1 : 0);
  // Looking past one sign for a digit rejects "+-3", which would otherwise lose its '+' below and
  // be read as -3.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;  // one sign at most
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars reads a '-' but not a '+'
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used and the value must fit: "12a" stops early, 9223372036854775808 is
  // out of range, and both give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parseCFloat(std::string_view text) {
  // strtof skips leading white space and would accept " 1", so such text is turned away first.
  if (text.empty() || text.front() == '\0' || std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    return std::nullopt;
  }
  // from_chars reads the plain decimal forms (most of what is parsed) without a copy and
  // rounds as strtof does; a sign '+', hexadecimal, infinities, NaN and values out of range
  // are left to strtof.
  float quick = 0;
  const auto [parsed, error] = std::from_chars(text.data(), text.data() + text.size(), quick);
  if (error == std::errc() && parsed == text.data() + text.size() && std::isfinite(quick)) return quick;
  // Made once and kept for the life of the process. With the "C" locale the decimal point is '.',
  // whatever locale the process has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtof needs a terminating NUL, which a string_view does not promise.
  const std::string owned(text);
  char* end = nullptr;
  const float value = strtof_l(owned.c_str(), &end, cLocale);
  // Measuring against the full size also rejects an embedded NUL: in "1\0x" the parse ends after
  // one of three characters.
  if (end != owned.c_str() + owned.size()) return std::nullopt;
  // A value out of range is no failure: "1e50" comes back as infinity, as strtof returns it.
  return value;
}

namespace {
// Tab is a control character, not category Zs, hence its own test. Ill-formed bytes decode to a
// negative value, which stops the trimming there.
bool isSpaceOrTab(UChar32 c) { return c == 0x09 || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

// The text without the scalars at either end that `drop` holds; only the scalars trimmed
// and the first kept at each end are looked at.
template <typename Drop>
std::string_view trimmedEnds(std::string_view text, Drop drop) {
  while (!text.empty()) {
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    if (!drop(c)) break;
    text.remove_prefix(static_cast<std::size_t>(at));
  }
  while (!text.empty()) {
    int32_t at = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    // U8_PREV moves `at` back to the first byte of the last scalar, so a multi-byte space is cut
    // whole.
    U8_PREV(text.data(), 0, at, c);
    if (!drop(c)) break;
    text.remove_suffix(text.size() - static_cast<std::size_t>(at));
  }
  return text;
}
}  // namespace

std::string_view trimmedSpacesAndTabs(std::string_view text) { return trimmedEnds(text, isSpaceOrTab); }

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
  return trimmedEnds(text, [](UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; });
}

std::string trimmedWhitespace(std::string_view text) {
  // Works on clusters, not scalars: a leading space with a combining accent on it is one character
  // and goes whole, where trimmedWhitespaceAndNewlines would drop the space and keep the accent.
  const std::vector<std::string> all = characters(text);
  std::size_t begin = 0, end = all.size();
  while (begin < end && isWhitespaceCharacter(all[begin])) ++begin;
  while (end > begin && isWhitespaceCharacter(all[end - 1])) --end;
  std::string result;
  for (std::size_t i = begin; i < end; ++i) result += all[i];
  return result;
}

bool isValidUtf8(std::string_view bytes) {
  constexpr std::uint64_t highBits = 0x8080808080808080u;
  for (std::size_t at = 0; at < bytes.size();) {
    // ASCII, most of most texts, eight bytes at a time.
    std::uint64_t eight = 0;
    if (bytes.size() - at >= sizeof eight) {
      // memcpy, because `at` need not be aligned for a 64-bit load. A block with a high bit set
      // falls through: one scalar is decoded, and the eight-byte test is tried again right after
      // it.
      std::memcpy(&eight, bytes.data() + at, sizeof eight);
      if ((eight & highBits) == 0) {
        at += sizeof eight;
        continue;
      }
    }
    auto offset = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(bytes.data(), offset, static_cast<int32_t>(bytes.size()), c);
    if (c < 0) return false;
    at = static_cast<std::size_t>(offset);
  }
  return true;
}

int32_t firstScalar(std::string_view text) {
  if (text.empty()) return -1;
  UChar32 c = 0;
  int32_t at = 0;
  U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
  return c;
}

int32_t characterScalar(std::string_view character) {
  const int32_t scalar = firstScalar(character);
  return scalar < 0 ? 0xFFFD : scalar;
}

// Text that is empty or starts with ill-formed bytes maps to U+FFFD, which is not White_Space, so
// it does not count as white space.
bool isWhitespaceCharacter(std::string_view character) { return u_isUWhiteSpace(characterScalar(character)) != 0; }

std::string concatenated(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      visit(text.substr(i, length));
      i += length - 1;
    }
    return;
  }
  // Breaking the UTF-8 text in place gives byte offsets; one iterator per thread, since
  // making one costs far more than breaking a short text.
  thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A failure lasts: the thread keeps the null pointer and hands out single bytes for each later
    // non-ASCII text.
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  if (breaks && U_SUCCESS(status)) breaks->setText(utext.get(), status);
  if (!breaks || U_FAILURE(status)) {
    for (std::size_t i = 0; i < text.size(); ++i)
      visit(text.substr(i, 1));  // without ICU's data each byte stands alone
    return;
  }
  // Forget the text before it goes away, also when `visit` throws.
  struct Forget {
    icu::BreakIterator& breaks;
    // `forget` is declared after `utext` and so destroyed before it: the iterator lets go of the
    // text before utext_close runs.
    ~Forget() { breaks.setText(icu::UnicodeString()); }
  } forget{*breaks};
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    // The iterator is shared by the whole thread, so `visit` must not start a walk over other
    // non-ASCII text; that would replace the text being broken here.
    visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
}

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> found;
  forEachCharacter(text, [&](std::string_view character) { found.emplace_back(character); });
  return found;
}

int characterCount(std::string_view text) { return static_cast<int>(graphemeClusters(text).size()); }

int levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(graphemeClusters(a), graphemeClusters(b));
}

int levenshteinDistance(std::u32string_view a, std::u32string_view b) {
  // The distance is the same both ways, so the shorter side becomes the pattern and the
  // bit-parallel path covers every pair with one side of at most 64 symbols.
  if (a.size() > b.size()) std::swap(a, b);
  if (a.size() > EditPattern::maximumLength) {
    return levenshteinDistance(std::vector<char32_t>(a.begin(), a.end()), std::vector<char32_t>(b.begin(), b.end()));
  }
  return EditPattern(a).distanceTo(b);
}

EditPattern::EditPattern(std::u32string_view symbols) : length_(symbols.size()) {
  if (symbols.size() > maximumLength) throw std::length_error("an edit pattern holds at most 64 symbols");
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto found =
        std::find_if(positions_.begin(), positions_.end(), [&](const auto& p) { return p.first == symbols[i]; });
    if (found == positions_.end()) {
      // Bit i stands for position i: "abca" gives a → 0b1001, b → 0b0010, c → 0b0100.
      positions_.emplace_back(symbols[i], std::uint64_t{1} << i);
    } else {
      found->second |= std::uint64_t{1} << i;
    }
  }
}

int EditPattern::distanceTo(std::u32string_view other) const {
  // An empty pattern has no last row, and the shift by `length_ - 1` below would be out of range.
  // The distance is one insertion per symbol.
  if (length_ == 0) return static_cast<int>(other.size());
  // Bit i of the vertical deltas says how cell (i + 1, j) of the edit table differs from
  // cell (i, j), a column j at a time; the score follows the last row.
  const std::uint64_t last = std::uint64_t{1} << (length_ - 1);
  // Column 0 of the table reads 0, 1, 2, ... downwards: every cell is one more than the cell
  // above, and the last row holds the pattern's length.
  std::uint64_t plusVertical = ~std::uint64_t{0}, minusVertical = 0;
  int score = static_cast<int>(length_);
  for (const char32_t symbol : other) {
    std::uint64_t equal = 0;
    for (const auto& [patternSymbol, bits] : positions_) {
      if (patternSymbol == symbol) {
        equal = bits;
        break;
      }
    }
    const std::uint64_t xVertical = equal | minusVertical;
    // The addition carries a match upward through a run of set plusVertical bits, which settles a
    // whole column without a loop over its cells. Bits above `last` hold leftovers that cannot
    // disturb it, since carries and left shifts only move towards higher bits.
    const std::uint64_t xHorizontal = (((equal & plusVertical) + plusVertical) ^ plusVertical) | equal;
    std::uint64_t plusHorizontal = minusVertical | ~(xHorizontal | plusVertical);
    std::uint64_t minusHorizontal = plusVertical & xHorizontal;
    // For pattern "ab" and text "b" the score starts at 2; the match at bit 1 sets that bit in
    // minusHorizontal, it is the last row, and the result is 1.
    if (plusHorizontal & last) {
      ++score;
    } else if (minusHorizontal & last) {
      --score;
    }
    // The first row counts insertions: each column adds one there.
    plusHorizontal = (plusHorizontal << 1) | 1;
    minusHorizontal <<= 1;
    // After the shift, bit i holds the horizontal change along the upper edge of its cell.
    // Together with the matches it gives the vertical deltas that the next symbol starts from, so
    // both shifts must come first.
    plusVertical = minusHorizontal | ~(xVertical | plusHorizontal);
    minusVertical = plusHorizontal & xVertical;
  }
  return score;
}

}  // namespace corvane::StringUtils
