/*
 * Rewrites numbers in English text as words. normalizeForFrontend tries the grammar-based library
 * first and falls back to normalize, which sends the text through one pattern after another; apply
 * finds the matches and a transform spells each through SayAsInterpreter. A transform that returns
 * nothing leaves its match as written, for a later pass to take if its pattern fits. The passes
 * share no changing state, only the compiled patterns.
 */
#include "Corvane/TextNormalization/EnglishTextNormalizer.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/TTS/SSML/SayAsInterpreter.hpp"
#include "text_processing/nemo_tn.h"

namespace corvane::EnglishTextNormalizer {

namespace {

using IcuStrings::fromUtf8;
using IcuStrings::toUtf8;

using Captures = std::vector<std::string>;
using Transform = std::function<std::optional<std::string>(const Captures&)>;

// The static keeps the lookup to one per pattern; sharing the result between threads works because
// an ICU pattern is immutable and apply makes its own matcher per call.
#define CORVANE_PATTERN(name, text)                                              \
  const icu::RegexPattern& name() {                                              \
    static const icu::RegexPattern& pattern = IcuStrings::compiledPattern(text); \
    return pattern;                                                              \
  }
// The lookbehind and the closing lookahead keep a pattern from taking part of a longer number: in
// "1,234" the 1 is followed by ",2" and the 234 preceded by a comma, so neither is a cardinal,
// whereas the 5 of "by 5." matches, since no digit follows the point.
CORVANE_PATTERN(meridiemTimeRegex,
                R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))")
CORVANE_PATTERN(decadeRegex, R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))")
CORVANE_PATTERN(decimalRegex, R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))")
CORVANE_PATTERN(ordinalRegex, R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))")
CORVANE_PATTERN(leadingZeroRegex, R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))")
CORVANE_PATTERN(yearRegex, R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))")
CORVANE_PATTERN(cardinalRegex, R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))")
#undef CORVANE_PATTERN

bool containsDigit(const std::string& text) {
  const icu::UnicodeString unicode = fromUtf8(text);
  // Steps by code point and asks for a numeric value, so "½" counts as well as "7".
  for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
    if (u_getNumericValue(unicode.char32At(at)) != U_NO_NUMERIC_VALUE) return true;
  }
  return false;
}

std::string dehyphenated(std::string text) {
  for (char& c : text) {
    if (c == '-') c = ' ';
  }
  return text;
}

// Words of `content` as `kind`, dehyphenated; nothing when a digit is left in them.
std::optional<std::string> spelled(const std::string& content, const char* kind) {
  std::string words = dehyphenated(SayAsInterpreter::interpret(content, kind));
  if (containsDigit(words)) return std::nullopt;
  return words;
}

// A plain run of ASCII digits as a signed 64-bit value; nothing on overflow.
std::optional<std::int64_t> decimalValue(const std::string& digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    // Tests before multiplying, so value cannot overflow: 922337203685477580 may take a 7, giving
    // INT64_MAX, but not an 8.
    if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string apply(const icu::RegexPattern& pattern, const std::string& text, const Transform& transform) {
  const icu::UnicodeString source = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to source instead of copying it, so the replacements go into a separate
  // string.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(source, status));
  struct Match {
    int32_t start, end;
    Captures captures;
  };
  std::vector<Match> found;
  while (U_SUCCESS(status) && matcher->find(status)) {
    Match match{matcher->start(status), matcher->end(status), {}};
    for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
      match.captures.push_back(matcher->start(group, status) < 0 ? std::string()
                                                                 : toUtf8(matcher->group(group, status)));
    }
    found.push_back(std::move(match));
  }
  if (found.empty()) return text;
  icu::UnicodeString result = source;
  // From the last match to the first, since a replacement of another length shifts the offsets
  // behind it but not those before it.
  for (auto match = found.rbegin(); match != found.rend(); ++match) {
    if (const auto replacement = transform(match->captures)) {
      result.replace(match->start, match->end - match->start, fromUtf8(*replacement));
    }
  }
  return toUtf8(result);
}

// "3:05 pm" has "3:05" read as a time, with "p m" added as two separate letters.
std::optional<std::string> spellMeridiemTime(const Captures& groups) {
  const auto words = spelled(groups[1] + ":" + groups[2], "time");
  if (!words) return std::nullopt;
  return *words + " " + (IcuStrings::lowercased(groups[3]) == "p" ? "p m" : "a m");
}

// Turns "nineteen ninety" into "nineteen nineties" and "two thousand" into "two thousands"; runs
// of spaces become one.
std::string pluralizeLastWord(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(' ', begin);
    std::string piece = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  if (pieces.empty()) return text;
  std::string& last = pieces.back();
  if (last.back() == 'y') {
    last.replace(last.size() - 1, 1, "ies");
  } else {
    last += "s";
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : " ") + piece;
  return joined;
}

// "1990s" is read as a year and "90s" as a cardinal before the plural is made; "1985s" and "00s"
// stay as written.
std::optional<std::string> spellDecade(const Captures& groups) {
  const std::string& digits = groups[1];
  if (digits.empty() || digits.back() != '0') return std::nullopt;
  const auto value = decimalValue(digits);
  if (!value || *value == 0) return std::nullopt;
  const std::string words = dehyphenated(SayAsInterpreter::interpret(digits, digits.size() == 4 ? "year" : "cardinal"));
  if (words.empty() || containsDigit(words)) return std::nullopt;
  return pluralizeLastWord(words);
}

// Takes a number only with its right suffix: 112 ends in 12 and needs "th", 21 needs "st", so
// "112nd" stays as written.
std::optional<std::string> spellOrdinal(const Captures& groups) {
  const auto n = decimalValue(groups[1]);
  if (!n) return std::nullopt;
  const std::int64_t lastTwo = *n % 100, last = *n % 10;
  const char* expected = lastTwo >= 11 && lastTwo <= 13 ? "th"
                         : last == 1                    ? "st"
                         : last == 2                    ? "nd"
                         : last == 3                    ? "rd"
                                                        : "th";
  if (IcuStrings::lowercased(groups[2]) != expected) return std::nullopt;
  return spelled(groups[1], "ordinal");
}

// A number outside 1000...2099, such as 2500, is left for the cardinal pass.
std::optional<std::string> spellYear(const Captures& groups) {
  const auto year = decimalValue(groups[1]);
  if (!year || *year < 1000 || *year > 2099) return std::nullopt;
  return spelled(groups[1], "year");
}

// Under canonical equivalence.
bool sameText(const std::string& a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return a == b;
  return nfc->normalize(fromUtf8(a), status) == nfc->normalize(fromUtf8(b), status);
}

}  // namespace

std::string normalizeForFrontend(std::string_view text) {
  const std::string input(text);
  if (char* result = nemo_tn_fst(input.c_str(), "en")) {
    // Copied before the library's buffer is freed.
    const std::string spoken = toUtf8(fromUtf8(result));  // repairs invalid UTF-8
    nemo_free_string(result);
    // An unchanged text means the grammar found nothing to rewrite, so the patterns get their
    // turn.
    if (!sameText(spoken, text)) return spoken;
  }
  return normalize(text);
}

std::string normalize(std::string_view text) {
  std::string out(text);
  out = apply(meridiemTimeRegex(), out, spellMeridiemTime);
  out = apply(decadeRegex(), out, spellDecade);
  // The fraction is read digit by digit: 3.14 becomes "3" as a cardinal, "point", then "14" as
  // digits.
  out = apply(decimalRegex(), out, [](const Captures& groups) -> std::optional<std::string> {
    const auto whole = spelled(groups[1], "cardinal");
    const auto fraction = spelled(groups[2], "digits");
    if (!whole || !fraction) return std::nullopt;
    return *whole + " point " + *fraction;
  });
  out = apply(ordinalRegex(), out, spellOrdinal);
  // Leading zeros and years have to go before cardinals, whose pattern also matches "007" and
  // "1999".
  out = apply(leadingZeroRegex(), out, [](const Captures& groups) { return spelled(groups[1], "digits"); });
  out = apply(yearRegex(), out, spellYear);
  out = apply(cardinalRegex(), out, [](const Captures& groups) { return spelled(groups[1], "cardinal"); });
  return out;
}

}  // namespace corvane::EnglishTextNormalizer

namespace corvane::EnglishInitialisms {

// Case matters: "US" is in the set while the pronoun "us" is not.
const std::set<std::string>& letterNameOverrides() {
  static const std::set<std::string> overrides = {"AI", "US"};
  return overrides;
}

}  // namespace corvane::EnglishInitialisms
