/*
 * Turns the content of a `say-as` element into English words according to its kind. `interpret`
 * normalizes the kind and trims the content, then the function for that kind pulls out the numbers
 * and builds the phrase from shared parts: cardinals from an ICU spell-out formatter, ordinals and
 * years derived from those cardinals. Content that does not fit its kind is mostly handed back as
 * written instead of raising an error. The formatter and the compiled patterns are set up once and
 * shared by later calls, with formatting done under a mutex.
 */
#include "Corvane/TTS/SSML/SayAsInterpreter.hpp"

#include <unicode/rbnf.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::SayAsInterpreter {

namespace {

using IcuStrings::fromUtf8;
using IcuStrings::toUtf8;

// Holds 1 to 19 at index n - 1; zero and numbers from 20 up go through the spell-out instead.
constexpr std::array<const char*, 19> kOrdinalWords = {
    "first",     "second",    "third",       "fourth",     "fifth",     "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",   "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 10> kDigitWords = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};

// The English cardinal spell-out: "twenty-one", "one hundred five", "minus seven".
// Nothing past the rules' words: from 10^18 up they write the digits again
// ("9,223,372,036,854,775,807"), which are no words.
std::optional<std::string> spellOut(std::int64_t n) {
  // The formatter is built once, on the first call. If that fails it stays null and later calls
  // give no value either, so callers need a fallback. The mutex serializes use of the one shared
  // formatter.
  static std::mutex lock;
  static std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto created =
        std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    return U_SUCCESS(status) ? std::move(created) : nullptr;
  }();
  if (!formatter) return std::nullopt;
  std::lock_guard guard(lock);
  icu::UnicodeString words;
  formatter->format(static_cast<int64_t>(n), words);
  if (words.isEmpty()) return std::nullopt;
  // moveIndex32 steps by code point, so a surrogate pair is not cut in two. A single digit
  // anywhere means the rules ran out of words.
  for (int32_t at = 0; at < words.length(); at = words.moveIndex32(at, 1)) {
    if (u_isdigit(words.char32At(at))) return std::nullopt;
  }
  return toUtf8(words);
}

std::string cardinalWords(std::int64_t n) { return spellOut(n).value_or(std::to_string(n)); }

// The UnicodeString only borrows the characters (first argument false), so it must not outlive
// them. The first scalar decides, and the numeric type covers more than decimal digits: "½" counts
// too.
bool isNumericCharacter(const std::u16string& character) {
  icu::UnicodeString text(false, character.data(), static_cast<int32_t>(character.size()));
  return !text.isEmpty() && u_getIntPropertyValue(text.char32At(0), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string charactersToUtf8(const std::vector<std::u16string>& characters) {
  std::u16string joined;
  for (const auto& character : characters) joined += character;
  return toUtf8(icu::UnicodeString(false, joined.data(), static_cast<int32_t>(joined.size())));
}

// The numeric characters of `text` (and "-" when asked), in order.
std::string keepNumeric(std::string_view text, bool keepMinus) {
  std::vector<std::u16string> kept;
  for (auto& character : StringUtils::graphemeClusters(text)) {
    // Separators vanish, so "1,234" gives "1234". Only a cluster that is exactly the ASCII hyphen
    // counts as a minus, wherever it stands.
    if (isNumericCharacter(character) || (keepMinus && character == u"-")) kept.push_back(std::move(character));
  }
  return charactersToUtf8(kept);
}

std::string trimmed(std::string_view text) { return std::string(StringUtils::trimmedSpacesAndTabs(text)); }

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// From 20 up the cardinal is spelled out and only its end changed: 21 goes from "twenty-one" to
// "twenty-first", 100 from "one hundred" to "one hundredth". The remainders below expect n not to
// be negative, which the callers see to.
std::string ordinalWord(std::int64_t n) {
  if (n >= 1 && n <= 19) return kOrdinalWords[static_cast<std::size_t>(n - 1)];
  const auto spelled = spellOut(n);
  if (!spelled) return std::to_string(n) + "th";
  std::string words = *spelled;
  const std::int64_t lastTwo = n % 100, last = n % 10;
  // 112 is "one hundred twelve": what follows the last space is replaced, giving "one hundred
  // twelfth", where a plain "th" would give "twelveth".
  if (lastTwo >= 11 && lastTwo <= 13) {
    const std::size_t space = words.rfind(' ');
    const std::size_t start = space == std::string::npos ? 0 : space + 1;
    static constexpr std::array<const char*, 3> kTeens = {"eleventh", "twelfth", "thirteenth"};
    return words.substr(0, start) + kTeens[static_cast<std::size_t>(lastTwo - 11)];
  }
  struct Irregular {
    std::int64_t digit;
    const char* cardinal;
    const char* ordinal;
  };
  static constexpr std::array<Irregular, 6> kIrregular = {{{1, "one", "first"},
                                                           {2, "two", "second"},
                                                           {3, "three", "third"},
                                                           {5, "five", "fifth"},
                                                           {8, "eight", "eighth"},
                                                           {9, "nine", "ninth"}}};
  // "twenty" loses its y and becomes "twentieth". 100 also has a last digit of 0, but its words
  // end in "d", so it passes on to the plain "th".
  if (last == 0 && endsWith(words, "y")) return words.substr(0, words.size() - 1) + "ieth";
  for (const auto& irregular : kIrregular) {
    const std::string_view cardinal = irregular.cardinal;
    // The word must match as well as the digit: 115 ends in 5, but "one hundred fifteen" does not
    // end in "five", so it takes "th".
    if (last == irregular.digit && endsWith(words, cardinal)) {
      return words.substr(0, words.size() - cardinal.size()) + irregular.ordinal;
    }
  }
  return words + "th";
}

// Four-digit years are read as two pairs: 1984 gives "nineteen eighty-four", 1905 "nineteen oh
// five" and 1900 "nineteen hundred". Shorter and longer values are read as plain numbers.
std::string yearOf(std::int64_t year) {
  if (year < 1000 || year > 9999) return cardinalWords(year);
  const std::int64_t high = year / 100, low = year % 100;
  // Whole thousands are said as thousands (1000 one thousand, 3000 three thousand), never
  // "ten hundred" or "thirty hundred".
  if (year % 1000 == 0) return cardinalWords(year);
  if (low == 0) return cardinalWords(high) + " hundred";
  // Must come before the "oh" case, or 2005 would be "twenty oh five" instead of "two thousand
  // five".
  if (year >= 2001 && year <= 2009) return "two thousand " + cardinalWords(low);
  if (low < 10) return cardinalWords(high) + " oh " + cardinalWords(low);
  return cardinalWords(high) + " " + cardinalWords(low);
}

// A month outside 1 to 12 has no name, which makes interpretDate give its content back unchanged.
std::optional<std::string> monthName(std::int64_t month) {
  if (month < 1 || month > 12) return std::nullopt;
  return kMonths[static_cast<std::size_t>(month - 1)];
}

const icu::RegexPattern& digitPattern() {
  static const icu::RegexPattern& pattern = IcuStrings::compiledPattern("\\d+");
  return pattern;
}
const icu::RegexPattern& minutePattern() {
  static const icu::RegexPattern& pattern = IcuStrings::compiledPattern("(\\d+)'");
  return pattern;
}
const icu::RegexPattern& secondPattern() {
  static const icu::RegexPattern& pattern = IcuStrings::compiledPattern("(\\d+)\"");
  return pattern;
}

// Group `group` of every match of `pattern` in `text`.
std::vector<std::string> matches(const icu::RegexPattern& pattern, std::string_view text, int group) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so the string is declared first and
  // outlives it. A failed status ends the loop before the matcher is touched.
  const icu::UnicodeString unicode = fromUtf8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(unicode, status));
  std::vector<std::string> found;
  while (U_SUCCESS(status) && matcher->find(status)) found.push_back(toUtf8(matcher->group(group, status)));
  return found;
}

// Each character as written: a decomposed é stays e and its accent, never composed.
std::string interpretCharacters(std::string_view content) {
  std::string out;
  StringUtils::forEachCharacter(content, [&](std::string_view character) {
    if (!out.empty()) out += " ";
    out += character;
  });
  return out;
}

std::string interpretDigits(std::string_view content) {
  std::string out;
  for (const auto& character : StringUtils::graphemeClusters(content)) {
    // Clusters that are not a single digit are skipped, so "4-2" gives "four two". The range check
    // keeps the index inside kDigitWords; with no digit at all the result is empty.
    const auto value = StringUtils::parseDecimalInteger(charactersToUtf8({character}));
    if (!value || *value < 0 || *value > 9) continue;
    if (!out.empty()) out += " ";
    out += kDigitWords[static_cast<std::size_t>(*value)];
  }
  return out;
}

std::string interpretCardinal(const std::string& content) {
  const std::string number = keepNumeric(content, true);
  // A decimal point between digits is spoken ("3.5" three point five), never dropped like a
  // thousands separator, which would read 35.
  const std::size_t point = content.find('.');
  if (point != std::string::npos && content.find('.', point + 1) != std::string::npos) return content;  // 1.2.3
  if (point != std::string::npos) {
    const std::string whole = keepNumeric(content.substr(0, point), true);
    const std::string fraction = keepNumeric(content.substr(point + 1), false);
    // A missing whole part reads as zero: ".5" gives "zero point five".
    const auto integer =
        whole.empty() || whole == "-" ? std::optional<std::int64_t>(0) : StringUtils::parseDecimalInteger(whole);
    const std::string spokenFraction = interpretDigits(fraction);
    if (integer && !spokenFraction.empty() && !fraction.empty()) {
      // Zero carries no sign once parsed, so "-0.5" takes its "minus" from the text; for "-3.5"
      // the spell-out already says it.
      const std::string sign = whole.starts_with('-') && *integer == 0 ? "minus " : "";
      return sign + cardinalWords(*integer) + " point " + spokenFraction;
    }
  }
  // Taken when no decimal part was spoken: "3." gives "three". Content that does not parse or
  // spell out comes back as written.
  if (const auto n = StringUtils::parseDecimalInteger(number)) {
    if (const auto words = spellOut(*n)) return *words;
  }
  return content;
}

// Dropping the letters lets "21st" parse as 21 and come out as "twenty-first".
std::string interpretOrdinal(const std::string& content) {
  const auto n = StringUtils::parseDecimalInteger(keepNumeric(content, false));
  return n ? ordinalWord(*n) : content;
}

std::string interpretDate(const std::string& content, std::optional<std::string_view> format) {
  std::vector<std::int64_t> components;
  for (const auto& digits : matches(digitPattern(), content, 0)) {
    if (const auto value = StringUtils::parseDecimalInteger(digits)) components.push_back(*value);
  }
  if (components.empty()) return content;
  const std::string order = format ? IcuStrings::lowercased(*format) : "mdy";
  using Part = std::optional<std::string> (*)(std::int64_t);
  const Part month = monthName;
  const Part day = [](std::int64_t n) -> std::optional<std::string> { return ordinalWord(n); };
  const Part year = [](std::int64_t n) -> std::optional<std::string> { return yearOf(n); };
  // A format not listed here reads as month, day, year. With "ymd", 2024-03-05 gives "twenty
  // twenty-four March fifth".
  std::vector<Part> parts;
  if (order == "dmy")
    parts = {day, month, year};
  else if (order == "ymd")
    parts = {year, month, day};
  else if (order == "md")
    parts = {month, day};
  else if (order == "dm")
    parts = {day, month};
  else if (order == "y")
    parts = {year};
  else if (order == "m")
    parts = {month};
  else if (order == "d")
    parts = {day};
  else
    parts = {month, day, year};
  // Components are matched to parts by position. Too few leave the content as it is; extra ones
  // are ignored, so "md" reads only the first two.
  if (components.size() < parts.size()) return content;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto words = parts[i](components[i]);
    if (!words) return content;
    out += (i ? " " : "") + *words;
  }
  return out.empty() ? content : out;
}

// Two notations share this kind. Minute and second marks are tested first and mean a duration:
// 5'30" gives "five minutes thirty seconds". Otherwise a colon means a clock time: 14:05 gives
// "fourteen oh five".
std::string interpretTime(const std::string& content) {
  if (content.find('\'') != std::string::npos || content.find('"') != std::string::npos) {
    const auto first = [&](const icu::RegexPattern& pattern) -> std::int64_t {
      const auto found = matches(pattern, content, 1);
      return found.empty() ? 0 : StringUtils::parseDecimalInteger(found.front()).value_or(0);
    };
    const std::int64_t minutes = first(minutePattern()), seconds = first(secondPattern());
    std::string out;
    // A part that is zero is left unsaid; when both are, the content stands.
    if (minutes >= 1) out = cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes");
    if (seconds >= 1)
      out += (out.empty() ? "" : " ") + cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds");
    return out.empty() ? content : out;
  }
  if (content.find(':') == std::string::npos) return content;
  std::vector<std::int64_t> values;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = content.find(':', begin);
    const std::string piece = content.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!piece.empty()) {
      if (const auto value = StringUtils::parseDecimalInteger(trimmed(piece))) values.push_back(*value);
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  if (values.size() < 2) return content;
  // Only hour and minute are spoken: 3:30:15 gives "three thirty".
  const std::int64_t hour = values[0], minute = values[1];
  if (minute == 0) return cardinalWords(hour) + " o'clock";
  if (minute >= 1 && minute <= 9) return cardinalWords(hour) + " oh " + cardinalWords(minute);
  return cardinalWords(hour) + " " + cardinalWords(minute);
}

std::vector<std::string> splitDroppingEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    std::string piece = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Dropping empty pieces makes repeated separators act as one, so two spaces between "1" and
    // "1/2" still give two pieces.
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::string::npos) return pieces;
    begin = end + 1;
  }
}

std::optional<std::string> fractionPart(const std::string& text) {
  const auto pieces = splitDroppingEmpty(text, '/');
  if (pieces.size() != 2) return std::nullopt;
  const auto numerator = StringUtils::parseDecimalInteger(trimmed(pieces[0])),
             denominator = StringUtils::parseDecimalInteger(trimmed(pieces[1]));
  if (!numerator || !denominator || *denominator < 1) return std::nullopt;
  // Halves and quarters come first because ordinalWord would say "second" and "fourth". A
  // numerator other than 1 takes the plural; 2/3 falls through to "two thirds".
  if (*denominator == 2) return *numerator == 1 ? "one half" : cardinalWords(*numerator) + " halves";
  if (*denominator == 4) return *numerator == 1 ? "one quarter" : cardinalWords(*numerator) + " quarters";
  return cardinalWords(*numerator) + " " + ordinalWord(*denominator) + (*numerator == 1 ? "" : "s");
}

// A mixed number is tried first: "1 1/2" and "1+1/2" both give "one and one half". "3 / 4" splits
// into three pieces, so the whole content goes to fractionPart, which trims around the slash.
std::string interpretFraction(const std::string& content) {
  std::string spaced = content;
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  const auto pieces = splitDroppingEmpty(spaced, ' ');
  if (pieces.size() == 2) {
    const auto whole = StringUtils::parseDecimalInteger(pieces[0]);
    const auto fraction = fractionPart(pieces[1]);
    if (whole && fraction) return cardinalWords(*whole) + " and " + *fraction;
  }
  return fractionPart(content).value_or(content);
}

}  // namespace

// Fallbacks differ by kind. An unreadable year and an unknown kind return the content untrimmed;
// cardinal, ordinal, date, time and fraction fall back on the trimmed text; digits and telephone
// have no fallback and can come out empty.
std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format) {
  const std::string kind = IcuStrings::lowercased(trimmed(interpretAs));
  const std::string text = trimmed(content);
  if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
  if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
  if (kind == "ordinal") return interpretOrdinal(text);
  if (kind == "year") {
    const auto n = StringUtils::parseDecimalInteger(keepNumeric(text, false));
    return n ? yearOf(*n) : std::string(content);
  }
  if (kind == "digits") return interpretDigits(text);
  if (kind == "date") return interpretDate(text, format);
  if (kind == "time") return interpretTime(text);
  if (kind == "telephone") return interpretDigits(keepNumeric(text, false));
  if (kind == "fraction") return interpretFraction(text);
  return std::string(content);
}

}  // namespace corvane::SayAsInterpreter
