/*
 * Turns marked-up text into plain text plus phonetic overrides keyed by word index. The elements
 * found by the tag parser are walked from first to last: text between them is copied, `sub` and
 * `say-as` are replaced by words, and `phoneme` leaves its content and notes its byte offset in
 * the output. Only when the output is complete are those offsets turned into word indices, because
 * the replacements can change how many words come before an element.
 */
#include "Corvane/TTS/SSML/SSMLProcessor.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/SSML/SSMLTagParser.hpp"
#include "Corvane/TTS/SSML/SayAsInterpreter.hpp"

namespace corvane {

namespace {

bool isPhoneticApostrophe(UChar32 c) { return c == 0x0027 || c == 0x02BC || c == 0x201B || c == 0x2035 || c == 0x2032; }

// The first scalar decides for letters, numbers and apostrophes, while the emoji test looks at the
// whole cluster. Counting the apostrophes keeps "don't" one word; a hyphen is a separator, so
// "twenty-one" is two.
bool isWordCharacter(std::string_view character) {
  const UChar32 c = StringUtils::firstScalar(character);
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
    return true;
  }
  return isPhoneticApostrophe(c) || isEmoji(character);
}

// For each of the ascending byte positions, the runs of word characters that a separator
// follows before it, all counted in one walk over the text. A character that starts
// before a position counts by its first scalar even where the position cuts it.
std::vector<std::int64_t> countWordsBeforeIndices(std::string_view text, const std::vector<std::size_t>& positions) {
  std::vector<std::int64_t> counts;
  counts.reserve(positions.size());
  std::int64_t words = 0;
  bool inWord = false;
  std::size_t characterStart = 0;
  StringUtils::forEachCharacter(text, [&](std::string_view character) {
    while (counts.size() < positions.size() && positions[counts.size()] <= characterStart) counts.push_back(words);
    if (isWordCharacter(character)) {
      inWord = true;
    } else if (inWord) {
      ++words;
      inWord = false;
    }
    characterStart += character.size();
  });
  // Positions at the end of the text are not reached in the walk and take the final count, which
  // leaves out a last word with no separator after it.
  counts.resize(positions.size(), words);
  return counts;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
  const std::string_view trimmed = StringUtils::trimmedSpacesAndTabs(ph);
  // A blank `ph` gives one empty token, not an empty list.
  if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
  std::vector<std::string> tokens;
  std::size_t begin = 0;
  while (begin <= trimmed.size()) {
    const std::size_t end = std::min(trimmed.find(' ', begin), trimmed.size());
    if (end > begin) tokens.emplace_back(trimmed.substr(begin, end - begin));
    begin = end + 1;
  }
  return tokens;
}

std::vector<std::string> scalarsOf(std::string_view text) {
  std::vector<std::string> scalars;
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    scalars.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return scalars;
}

}  // namespace

bool isEmoji(std::string_view character) {
  for (int32_t at = 0; at < static_cast<int32_t>(character.size());) {
    UChar32 c = 0;
    U8_NEXT(character.data(), at, static_cast<int32_t>(character.size()), c);
    if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION))) {
      return true;
    }
  }
  return false;
}

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return {std::string(text), {}};
  std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
  std::reverse(tags.begin(), tags.end());  // first element first
  // The pointers reach into `tags`, so that vector must stay unchanged until the overrides are
  // built.
  struct PendingOverride {
    std::size_t contentOffset;  // in the output
    const SSMLParsedTag::Phoneme* phoneme;
  };
  std::string out;
  std::vector<PendingOverride> pending;
  std::size_t copiedUpTo = 0;
  for (const SSMLParsedTag& tag : tags) {
    if (tag.begin < copiedUpTo) continue;  // overlaps an element already replaced
    out.append(text.substr(copiedUpTo, tag.begin - copiedUpTo));
    if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      out += sub->alias;
    } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      out +=
          SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs,
                                      sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt);
    } else {
      // The one alternative left in the variant; another added without its own branch above would
      // make std::get throw.
      const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
      pending.push_back({out.size(), &phoneme});
      out += phoneme.content;
    }
    copiedUpTo = tag.end;
  }
  out.append(text.substr(copiedUpTo));
  // Overrides in the order the elements are replaced, the last element first, then
  // sorted by word index keeping that order among equal indices.
  std::vector<std::size_t> contentOffsets;
  for (const PendingOverride& element : pending) contentOffsets.push_back(element.contentOffset);
  // The offsets ascend because `out` only grows, as the count requires. Counting in the output
  // matters: a `say-as` cardinal of 21 becomes "twenty-one", so a phoneme element after it and a
  // space has index 2, not 1.
  const std::vector<std::int64_t> wordIndices = countWordsBeforeIndices(out, contentOffsets);
  std::vector<TtsPhoneticOverride> overrides;
  for (std::size_t i = pending.size(); i-- > 0;) {
    const auto& phoneme = *pending[i].phoneme;
    overrides.push_back({wordIndices[i], tokenizePhonemes(phoneme.ph), scalarsOf(phoneme.ph), phoneme.ph,
                         std::string(StringUtils::trimmedSpacesAndTabs(phoneme.content))});
  }
  std::stable_sort(overrides.begin(), overrides.end(),
                   [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
  return {std::move(out), std::move(overrides)};
}

}  // namespace corvane
