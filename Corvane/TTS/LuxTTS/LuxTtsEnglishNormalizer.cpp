/*
 * Rewrites text so that punctuation takes a small common set of marks, and abbreviations and
 * numbers become English words. normalize maps punctuation, expands abbreviations and then calls
 * normalizeNumbers, a chain of regex passes that each work on the result of the one before.
 * Several passes leave digits in place on purpose, because the last one spells out whatever digits
 * remain. Matching runs on ICU's UTF-16 strings, while the words are built as UTF-8.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane::LuxTtsEnglishNormalizer {

namespace {

using icu::UnicodeString;
using Groups = std::vector<std::string>;

constexpr std::array<const char*, 20> ones = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries are never read, since numbers below 20 come from `ones`.
constexpr std::array<const char*, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                              "fifty", "sixty", "seventy", "eighty", "ninety"};
// Must stay in descending order: magnitudeWords takes off the largest scale first and carries the
// remainder down.
constexpr std::array<std::pair<std::uint64_t, const char*>, 4> scales = {{{1'000'000'000'000ULL, "trillion"},
                                                                          {1'000'000'000ULL, "billion"},
                                                                          {1'000'000ULL, "million"},
                                                                          {1'000ULL, "thousand"}}};

// Each call compiles a new pattern that is never freed, so callers keep the result in a static
// rather than calling this per text.
const icu::RegexPattern& compiled(const char* pattern, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::RegexPattern* result = icu::RegexPattern::compile(UnicodeString::fromUTF8(pattern), flags, status);
  if (U_FAILURE(status)) std::abort();  // a programming error: every pattern is a constant
  return *result;
}

// A digit string as a signed 64-bit integer; nothing when it is empty or too large.
std::optional<std::int64_t> parsed(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so the end is
  // checked too: "12.5" would otherwise pass as 12.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// Replaces every match, last to first, by what `transform` makes of its groups (index 0
// the whole match, a group that took no part ""), inserted literally.
UnicodeString replace(const icu::RegexPattern& pattern, const UnicodeString& text,
                      const std::function<std::string(const Groups&)>& transform) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to `text` instead of copying it, so the edits below go to a separate
  // string.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  if (U_FAILURE(status)) std::abort();
  struct Match {
    int32_t start, end;
    Groups groups;
  };
  std::vector<Match> matches;
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match match{matcher->start(status), matcher->end(status), {}};
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
      match.groups.push_back(matcher->start(g, status) < 0 ? std::string()
                                                           : IcuStrings::toUtf8(matcher->group(g, status)));
    }
    matches.push_back(std::move(match));
  }
  if (matches.empty()) return text;
  UnicodeString result = text;
  // Working from the end keeps the offsets of earlier matches valid although replacements differ
  // in length: in "5 and 7", spelling out the 7 first does not move the 5.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    result.replace(it->start, it->end - it->start, IcuStrings::fromUtf8(transform(it->groups)));
  }
  return result;
}

std::string removingAll(std::string text, char removed) {
  std::erase(text, removed);
  return text;
}

// Continues after each target in the source text, so inserted text is not searched again. The
// target must not be empty, or the position would stop advancing.
std::string replacingAll(std::string_view text, std::string_view target, std::string_view replacement) {
  std::string result;
  std::size_t position = 0;
  while (true) {
    const std::size_t found = text.find(target, position);
    if (found == std::string_view::npos) break;
    result.append(text.substr(position, found - position)).append(replacement);
    position = found + target.size();
  }
  result.append(text.substr(position));
  return result;
}

// Cardinal words of a magnitude (no sign), so that the most negative integer has one too.
std::string magnitudeWords(std::uint64_t n) {
  if (n <= 19) return ones[n];
  if (n <= 99) return std::string(tens[n / 10]) + (n % 10 != 0 ? std::string("-") + ones[n % 10] : "");
  // Scale groups are joined by commas: 1234 gives "one thousand", leaves 234 and ends as "one
  // thousand, two hundred thirty-four". The count before a scale goes through this function again,
  // so it may itself exceed 999, as in thousands of trillions.
  if (n >= 1000) {
    std::string words;
    for (const auto& [scale, name] : scales) {
      if (n < scale) continue;
      if (!words.empty()) words += ", ";
      words += magnitudeWords(n / scale) + " " + name;
      n %= scale;
    }
    if (n > 0) words += ", " + magnitudeWords(n);
    return words;
  }
  return std::string(ones[n / 100]) + " hundred" + (n % 100 != 0 ? " " + magnitudeWords(n % 100) : "");
}

// A run of digits too long for a 64-bit integer is read digit by digit.
std::string digitByDigit(std::string_view digits) {
  std::string words = " ";
  for (const char digit : digits) words += std::string(ones[digit - '0']) + " ";
  return words;
}

// Reads 1001 to 2999 the way years are spoken: 1984 is "nineteen eighty-four", 1905 "nineteen oh
// five", 1900 "nineteen hundred". Other values become plain cardinals, 1000 included. The blanks
// at both ends separate the words from letters touching the digits, so the text may end up with
// double blanks.
std::string expandNumber(std::int64_t n) {
  if (n > 1000 && n < 3000) {
    // 2000 to 2009 must be settled first; the rules below would make them "twenty hundred" and
    // "twenty oh five".
    if (n == 2000) return " two thousand ";
    if (n > 2000 && n < 2010) return " two thousand " + cardinalWords(n % 100) + " ";
    if (n % 100 == 0) return " " + cardinalWords(n / 100) + " hundred ";
    const std::int64_t lo = n % 100;
    return " " + cardinalWords(n / 100) + " " + (lo > 9 ? cardinalWords(lo) : "oh " + cardinalWords(lo)) + " ";
  }
  return " " + cardinalWords(n) + " ";
}

// Halves and quarters have words of their own; other denominators go through ordinalize, so 1/8
// becomes "one eighth" and 3/4 "three quarters".
std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
  if (numerator == 1 && denominator == 2) return " one half ";
  if (numerator == 1 && denominator == 4) return " one quarter ";
  if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
  if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
  return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

// Splits the amount at its dots and mostly answers in digits, which the later number pass spells
// out: "3.50" becomes "3 dollars, 50 cents" and ".99" becomes "99 cents".
std::string expandDollars(const std::string& amount) {
  std::vector<std::string> pieces{""};
  for (const char c : amount) {
    if (c == '.')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  // More than one dot is no dollar-and-cent amount, so the text stays as written with the unit
  // after it.
  if (pieces.size() > 2) return " " + amount + " dollars ";
  // An amount too long for a 64-bit integer stays digits, which the number pass reads
  // one by one; any other piece that does not parse counts as 0.
  const auto tooLarge = [](const std::string& piece) {
    // Tells a run of digits that overflows from a piece that is empty or holds other characters;
    // parsed returns nothing for all of these.
    return !piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos && !parsed(piece);
  };
  if (tooLarge(pieces[0]) || (pieces.size() == 2 && tooLarge(pieces[1]))) return " " + amount + " dollars ";
  const std::int64_t d = parsed(pieces[0]).value_or(0);
  const std::int64_t c = pieces.size() == 2 ? parsed(pieces[1]).value_or(0) : 0;
  const std::string dollarUnit = d == 1 ? "dollar" : "dollars", centUnit = c == 1 ? "cent" : "cents";
  if (d != 0 && c != 0)
    return " " + std::to_string(d) + " " + dollarUnit + ", " + std::to_string(c) + " " + centUnit + " ";
  if (d != 0) return " " + std::to_string(d) + " " + dollarUnit + " ";
  if (c != 0) return " " + std::to_string(c) + " " + centUnit + " ";
  return " zero dollars ";
}

const std::vector<std::pair<const icu::RegexPattern*, UnicodeString>>& abbreviationPatterns() {
  // Never destroyed, as the patterns it points to are not: freed at exit, it would leave
  // them unreachable.
  static const auto& patterns = *new std::vector<std::pair<const icu::RegexPattern*, UnicodeString>>([] {
    constexpr std::array<std::pair<const char*, const char*>, 20> abbreviations = {{
        {"mrs", "misess"},   {"mr", "mister"},     {"dr", "doctor"},     {"st", "saint"},     {"co", "company"},
        {"jr", "junior"},    {"maj", "major"},     {"gen", "general"},   {"drs", "doctors"},  {"etc", "et cetera"},
        {"rev", "reverend"}, {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"},
        {"esq", "esquire"},  {"ltd", "limited"},   {"col", "colonel"},   {"ft", "fort"},      {"btw", "by the way"},
    }};
    std::vector<std::pair<const icu::RegexPattern*, UnicodeString>> result;
    for (const auto& [abbreviation, expansion] : abbreviations) {
      // The word boundaries keep "mr" from matching inside "mrs", and leave "1st" to the ordinal
      // pass, since a digit counts as a word character. A dot after the abbreviation is not part
      // of the match and stays: "Dr." becomes "doctor."
      const std::string pattern = std::string("\\b") + abbreviation + "\\b";
      result.emplace_back(&compiled(pattern.c_str(), UREGEX_CASE_INSENSITIVE), UnicodeString::fromUTF8(expansion));
    }
    return result;
  }());
  return patterns;
}

}  // namespace

std::string mapPunctuations(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> map = {{
      {"\uFF0C", ","},
      {"\u3002", "."},
      {"\uFF01", "!"},
      {"\uFF1F", "?"},
      {"\uFF1B", ";"},
      {"\uFF1A", ":"},
      {"\u3001", ","},
      {"\u2018", "'"},
      {"\u201C", "\""},
      {"\u201D", "\""},
      {"\u2019", "'"},
      {"\u22EF", "\u2026"},
      {"\u00B7\u00B7\u00B7", "\u2026"},
      {"\u30FB\u30FB\u30FB", "\u2026"},
      {"...", "\u2026"},
  }};
  std::string result(text);
  // Rows apply in order, each to the result of the rows before: three U+3002 first become "..."
  // and then, through the last row, a single U+2026. The "..." row must therefore stay after the
  // one for U+3002.
  for (const auto& [target, replacement] : map) result = replacingAll(result, target, replacement);
  return result;
}

std::string normalize(std::string_view text) {
  UnicodeString current = IcuStrings::fromUtf8(mapPunctuations(text));
  // Expansions go in as lower-case text whatever the case of the match, so "DR" and "Dr" both give
  // "doctor".
  for (const auto& [pattern, expansion] : abbreviationPatterns()) {
    const std::string replacement = IcuStrings::toUtf8(expansion);
    current = replace(*pattern, current, [&](const Groups&) { return replacement; });
  }
  return normalizeNumbers(IcuStrings::toUtf8(current));
}

std::string normalizeNumbers(std::string_view text) {
  // The match must begin and end on a digit, so the comma in "1999, and" survives while "1,234"
  // becomes 1234.
  static const icu::RegexPattern& commaNumberRe = compiled("([0-9][0-9\\,]+[0-9])");
  static const icu::RegexPattern& poundsRe = compiled("£([0-9\\,]*[0-9]+)");
  static const icu::RegexPattern& dollarsRe = compiled("\\$([0-9\\.\\,]*[0-9]+)");
  static const icu::RegexPattern& fractionRe = compiled("([0-9]+)/([0-9]+)");
  static const icu::RegexPattern& decimalRe = compiled("([0-9]+\\.[0-9]+)");
  static const icu::RegexPattern& percentRe = compiled("([0-9\\.\\,]*[0-9]+%)");
  static const icu::RegexPattern& ordinalRe = compiled("[0-9]+(st|nd|rd|th)");
  static const icu::RegexPattern& numberRe = compiled("[0-9]+");

  UnicodeString current = IcuStrings::fromUtf8(text);
  // Grouping commas go first, since the later patterns would otherwise see "1,234" as two numbers.
  current = replace(commaNumberRe, current, [](const Groups& g) { return removingAll(g[1], ','); });
  current = replace(poundsRe, current, [](const Groups& g) { return g[1] + " pounds"; });
  // Money must come before decimals: once the dot of "$3.50" had turned into " point ", dollars
  // and cents could no longer be told apart.
  current = replace(dollarsRe, current, [](const Groups& g) { return expandDollars(g[1]); });
  current = replace(fractionRe, current, [](const Groups& g) {
    const auto numerator = parsed(g[1]), denominator = parsed(g[2]);
    // Parts too large to hold stay digits, which the number pass reads one by one.
    if (!numerator || !denominator) return g[0];
    return expandFraction(*numerator, *denominator);
  });
  // Each side of the point then reaches the number pass as a number of its own.
  current = replace(decimalRe, current, [](const Groups& g) { return replacingAll(g[1], ".", " point "); });
  // Runs after the decimals, so "2.5%" arrives as "2 point 5%" and just the "5%" matches, giving
  // "2 point 5 percent".
  current = replace(percentRe, current, [](const Groups& g) { return replacingAll(g[1], "%", " percent"); });
  // Must precede the number pass, which would take the digits of "21st" and leave the "st" behind.
  // Digits too long to parse come back unchanged and are then read one by one.
  current = replace(ordinalRe, current, [](const Groups& g) { return " " + ordinalWords(g[0]) + " "; });
  current = replace(numberRe, current, [](const Groups& g) {
    const auto value = parsed(g[0]);
    return value ? expandNumber(*value) : digitByDigit(g[0]);
  });
  return IcuStrings::toUtf8(current);
}

std::string cardinalWords(std::int64_t n) {
  // Subtracting in unsigned arithmetic also works for the most negative value, whose magnitude
  // 2^63 has no signed 64-bit form; for -5 it gives 5.
  if (n < 0) return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(n));
  return magnitudeWords(static_cast<std::uint64_t>(n));
}

// Changes the last word alone, since English marks the ordinal there: "twenty-one" splits at the
// hyphen and becomes "twenty-first".
std::string ordinalize(std::string_view words) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregular = {{
      {"one", "first"},
      {"two", "second"},
      {"three", "third"},
      {"five", "fifth"},
      {"eight", "eighth"},
      {"nine", "ninth"},
      {"twelve", "twelfth"},
  }};
  const std::size_t separator = words.find_last_of(" -");
  const std::string_view prefix = separator == std::string_view::npos ? std::string_view() : words.substr(0, separator);
  const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
  std::string ordinal;
  for (const auto& [cardinal, irregularOrdinal] : irregular) {
    if (last == cardinal) ordinal = irregularOrdinal;
  }
  if (ordinal.empty()) {
    // Regular endings: a final "y" turns into "ieth", as in "twentieth", and other words take
    // "th", as in "hundredth".
    ordinal = last.ends_with('y') ? std::string(last.substr(0, last.size() - 1)) + "ieth" : std::string(last) + "th";
  }
  if (prefix.empty()) return ordinal;
  // Puts back the separator that was found, so hyphens and blanks both survive.
  return std::string(prefix) + words[separator] + ordinal;
}

// Reads the leading digits and ignores what follows them, so the suffix is not compared with the
// number. Text without leading digits, or with too many to parse, is returned as it is.
std::string ordinalWords(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const auto value = parsed(text.substr(0, digits));
  if (!value) return std::string(text);
  return ordinalize(cardinalWords(*value));
}

}  // namespace corvane::LuxTtsEnglishNormalizer
