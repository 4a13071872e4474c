/*
 * Turns text into fixed-length rows of model ids with masks. encode checks the languages first,
 * then passes each text through preprocess, which normalizes and tags it, and processedIds, which
 * looks up the ids and records where whole characters end; those ends decide where an overlong row
 * is cut. encodedLength takes the same path without the cut, so a result above the row length
 * tells a caller that encode would drop the end of that text. The only state used is the indexer,
 * and nothing here changes it.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3TextChunker.hpp"

namespace corvane {

namespace {

// Applied after decomposition, one code point at a time. The arrows U+2190 and U+2192 lie below
// these ranges and are turned into spaces by the replacement table instead.
bool isRemovedEmojiOrSymbol(UChar32 c) {
  return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F680 && c <= 0x1FAFF);
}

// findAndReplace goes over the text once and does not look again at what it inserted, so a match
// formed by a replacement needs another call.
void replaceEvery(icu::UnicodeString& text, const char* from, const char* to) {
  text.findAndReplace(icu::UnicodeString::fromUTF8(from), icu::UnicodeString::fromUTF8(to));
}

void trimWhitespaceAndNewlines(icu::UnicodeString& text) {
  const auto drop = [&](int32_t at) {
    return Supertonic3TextChunker::isWhitespaceOrNewline(static_cast<char32_t>(text.char32At(at)));
  };
  // Positions count UTF-16 units, so moveIndex32 is needed to step over a surrogate pair as a
  // whole. Text made only of whitespace ends with `start` equal to `end` and becomes empty.
  int32_t start = 0, end = text.length();
  while (start < end && drop(start)) start = text.moveIndex32(start, 1);
  while (end > start && drop(text.moveIndex32(end, -1))) end = text.moveIndex32(end, -1);
  text = icu::UnicodeString(text, start, end - start);
}

void requireAvailableLanguage(const std::string& language) {
  if (!Supertonic3Constants::isAvailableLanguage(language)) throw Supertonic3Error::unsupportedLanguage(language);
}

// The processed text's ids, unknown scalars left out, with the position after each
// character (grapheme cluster) that ends within the ids.
struct ProcessedIds {
  std::vector<std::int64_t> values;
  std::vector<std::size_t> characterEnds;
};

ProcessedIds processedIds(const std::string& processed, const std::vector<std::int64_t>& indexer) {
  const icu::UnicodeString text = IcuStrings::fromUtf8(processed);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale makes the boundaries independent of the user's settings.
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("no character break iterator");
  // The iterator keeps a reference to `text`, which must stay alive and unchanged until the loop
  // ends.
  characters->setText(text);
  ProcessedIds ids;
  ids.values.reserve(static_cast<std::size_t>(text.countChar32()));
  int32_t start = characters->first();
  for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
    for (int32_t at = start; at < end; at = text.moveIndex32(at, 1)) {
      const UChar32 scalar = text.char32At(at);
      const auto value = static_cast<std::size_t>(scalar);
      // An id of 0 is kept like any other; only the mask tells it from padding.
      if (value < indexer.size() && indexer[value] >= 0) ids.values.push_back(indexer[value]);
    }
    // Recorded even when no scalar of the character had an id, in which case it repeats the
    // previous end. A decomposed "é" whose two scalars are known adds two ids but one end.
    ids.characterEnds.push_back(ids.values.size());
  }
  return ids;
}

}  // namespace

// The steps build on each other. For "[1], [2]" in "en" the brackets become spaces, " ," becomes
// ",", the runs of whitespace collapse, the ends are trimmed and a period is added, which gives
// "<en>1, 2.</en>".
std::string Supertonic3UnicodeProcessor::preprocess(std::string_view input, const std::string& lang) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed = IcuStrings::fromUtf8(input);
  // Without a normalizer the text goes on undecomposed rather than failing.
  if (U_SUCCESS(status)) decomposed = nfkd->normalize(decomposed, status);

  icu::UnicodeString text;
  for (int32_t at = 0; at < decomposed.length(); at = decomposed.moveIndex32(at, 1)) {
    const UChar32 c = decomposed.char32At(at);
    if (!isRemovedEmojiOrSymbol(c)) text.append(c);
  }
  // Applied from top to bottom. The rules that insert spaces come before those that remove a space
  // in front of punctuation, and curly quotes become straight ones before doubled quotes are
  // collapsed below.
  static const char* const replacements[][2] = {{"\u2013", "-"},
                                                {"\u2014", "-"},
                                                {"_", " "},
                                                {"\u201C", "\""},
                                                {"\u201D", "\""},
                                                {"\u2018", "'"},
                                                {"\u2019", "'"},
                                                {"`", "'"},
                                                {"[", " "},
                                                {"]", " "},
                                                {"|", " "},
                                                {"/", " "},
                                                {"#", " "},
                                                {"\u2192", " "},
                                                {"\u2190", " "},
                                                {"\u00A9", ""},
                                                {"\\", ""},
                                                {"@", " at "},
                                                {"e.g.,", "for example, "},
                                                {"i.e.,", "that is, "},
                                                {" ,", ","},
                                                {" .", "."},
                                                {" !", "!"},
                                                {" ?", "?"},
                                                {" ;", ";"},
                                                {" :", ":"},
                                                {" '", "'"}};
  for (const auto& [from, to] : replacements) replaceEvery(text, from, to);
  for (const char* pair : {"\"\"", "''"}) {
    // One pass halves a run of quotes rather than removing it: four become two, then one. A pass
    // that finds a pair shortens the text, so the loop ends.
    const icu::UnicodeString doubled = icu::UnicodeString::fromUTF8(pair);
    while (text.indexOf(doubled) >= 0) text.findAndReplace(doubled, doubled.tempSubString(0, 1));
  }
  {
    UErrorCode regexStatus = U_ZERO_ERROR;
    static const icu::RegexPattern& whitespace = IcuStrings::compiledPattern("\\s+");
    std::unique_ptr<icu::RegexMatcher> spaces(whitespace.matcher(text, regexStatus));
    if (U_SUCCESS(regexStatus)) {
      // Built apart from `text` because the matcher still refers to it, and so that a failed
      // replacement leaves `text` as it was.
      const icu::UnicodeString collapsed = spaces->replaceAll(icu::UnicodeString(u" "), regexStatus);
      if (U_SUCCESS(regexStatus)) text = collapsed;
    }
  }
  trimWhitespaceAndNewlines(text);
  if (!text.isEmpty()) {
    static const std::u16string_view endings =
        u".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";
    const UChar32 last = text.char32At(text.moveIndex32(text.length(), -1));
    // The range check comes first because the cast to char16_t would truncate a scalar above
    // U+FFFF, which might then match an ending by chance. Empty text gets no period.
    if (last > 0xFFFF || endings.find(static_cast<char16_t>(last)) == std::u16string_view::npos) text.append(u'.');
  }
  // The tags go on last, since the table above would turn the slash of the closing one into a
  // space.
  return "<" + lang + ">" + IcuStrings::toUtf8(text) + "</" + lang + ">";
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
  if (texts.size() != languages.size()) throw std::invalid_argument("Supertonic3 encode needs one language per text");
  for (const std::string& language : languages) requireAvailableLanguage(language);
  constexpr int positions = Supertonic3Constants::textTFixed;
  Encoded encoded;
  std::vector<int> lengths;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ProcessedIds ids = processedIds(preprocess(texts[i], languages[i]), indexer);
    // The longest run of whole characters that fits.
    std::size_t kept = 0;
    // The ends do not decrease, so the last one within the limit wins. With ends 127 and 129 and
    // 128 positions, 127 ids are kept and the last position stays 0.
    for (const std::size_t end : ids.characterEnds)
      if (end <= static_cast<std::size_t>(positions)) kept = end;
    std::vector<std::int64_t> row(positions, 0);
    std::copy_n(ids.values.begin(), kept, row.begin());
    encoded.ids.push_back(std::move(row));
    lengths.push_back(static_cast<int>(kept));
  }
  encoded.mask = mask(lengths, positions);
  return encoded;
}

// The count includes the ids of the language tags, since they take up positions in the row too.
int Supertonic3UnicodeProcessor::encodedLength(std::string_view text, const std::string& language) const {
  requireAvailableLanguage(language);
  return static_cast<int>(processedIds(preprocess(text, language), indexer).values.size());
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<int>& lengths,
                                                                               int maxLen) {
  std::vector<std::vector<std::vector<float>>> rows;
  rows.reserve(lengths.size());
  for (const int length : lengths) {
    std::vector<float> row(static_cast<std::size_t>(std::max(maxLen, 0)), 0.0f);
    // Both bounds are clamped: a negative length gives a row of zeros, one above maxLen a row of
    // ones. Length 3 with maxLen 5 gives 1, 1, 1, 0, 0.
    std::fill_n(row.begin(), std::clamp(length, 0, std::max(maxLen, 0)), 1.0f);
    // The inner braces add the middle dimension of size 1.
    rows.push_back({std::move(row)});
  }
  return rows;
}

}  // namespace corvane
