// The rescorer's text operations: normalization and similarity, the forms of a term,
// capitalization transfer, and the alignment of transcript words to UTF-8 ranges.
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

// Normalizes text for comparison, derives the comparable forms of vocabulary terms, and locates
// transcript words as byte ranges. normalizeForSimilarity is the common base: the term forms and
// the vocabulary set are both built on it. Alignment works on grapheme clusters, and Characters
// translates cluster positions into UTF-8 offsets. alignBaseWordsToUTF8Ranges gives ranges only if
// the words fit the text in exactly one way, and lexicalUTF8Range then trims each of them.
// substring reads such a range back and refuses one that cuts through a character.
constexpr std::array<UChar32, 6> leadingQuotationWrappers{0x0022, 0x201C, 0x00AB, 0x2039, 0x300C, 0x300E};
constexpr std::array<UChar32, 6> trailingQuotationWrappers{0x0022, 0x201D, 0x00BB, 0x203A, 0x300D, 0x300F};
constexpr std::array<UChar32, 7> trailingSentencePunctuation{0x002E, 0x002C, 0x003B, 0x2026, 0x3002, 0x3001, 0xFF1B};
// Punctuation that may belong to a word's edge, as in "C#" or ".net". The full stop is also in the
// sentence list, but that list is applied only at the end, so a leading one stays and a trailing
// one is stripped.
constexpr std::array<UChar32, 14> technicalPunctuation{0x0023, 0x002E, 0x0040, 0x0025, 0x0026, 0x002A, 0x002F,
                                                       0x005C, 0x005F, 0x002D, 0x0060, 0x0027, 0x2019, 0x005E};

template <std::size_t N>
bool isOneOf(const std::u16string& character, const std::array<UChar32, N>& set) {
  const icu::UnicodeString unicode(character.data(), static_cast<int32_t>(character.size()));
  // A cluster of several scalars, such as a sign with a combining mark, matches none of the sets
  // even if its first scalar is listed.
  if (unicode.countChar32() != 1) return false;
  return std::find(set.begin(), set.end(), unicode.char32At(0)) != set.end();
}

UChar32 firstScalar(const std::u16string& character) {
  return icu::UnicodeString(character.data(), static_cast<int32_t>(character.size())).char32At(0);
}

bool isLetter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isNumber(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }
// Only the first scalar is examined, so a letter followed by combining accents still counts as a
// letter.
bool isLetterOrNumber(const std::u16string& character) {
  const UChar32 first = firstScalar(character);
  return isLetter(first) || isNumber(first);
}

bool isSafeLexicalBoundary(const std::u16string& character) {
  if (isLetterOrNumber(character) || isOneOf(character, technicalPunctuation)) return true;
  const icu::UnicodeString unicode(character.data(), static_cast<int32_t>(character.size()));
  bool anySymbol = false;
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    i += U16_LENGTH(c);
    const auto mask = U_GET_GC_MASK(c);
    // Marks neither qualify nor disqualify a cluster. One made only of marks ends with anySymbol
    // false and is refused.
    if ((mask & U_GC_M_MASK) != 0) continue;
    // Of the symbols, only mathematical and currency ones are accepted, so "C++" may end in a plus
    // sign while a word ending in an emoji is refused.
    if ((mask & (U_GC_SM_MASK | U_GC_SC_MASK)) == 0) return false;
    anySymbol = true;
  }
  return anySymbol;
}

// Characters of a text with the UTF-8 offset where each one starts (and the text's
// length at the end).
struct Characters {
  std::vector<std::u16string> clusters;
  // Holds one entry more than clusters. For "né" with a precomposed é the offsets are 0, 1, 3.
  std::vector<std::int64_t> utf8Offsets;

  explicit Characters(const std::string& text) : clusters(StringUtils::graphemeClusters(text)) {
    utf8Offsets.reserve(clusters.size() + 1);
    std::int64_t offset = 0;
    for (const std::u16string& cluster : clusters) {
      utf8Offsets.push_back(offset);
      offset += static_cast<std::int64_t>(
          IcuStrings::toUtf8(icu::UnicodeString(cluster.data(), static_cast<int32_t>(cluster.size()))).size());
    }
    // The closing entry lets an exclusive end equal to size() be looked up like any other
    // position.
    utf8Offsets.push_back(offset);
  }
  std::size_t size() const { return clusters.size(); }
};

// The lexical part of characters [start, end): quotation wrappers and sentence
// punctuation stripped, and both ends safe boundaries.
std::optional<VocabularyRescorer::IndexRange> lexicalUTF8Range(const Characters& text, std::size_t start,
                                                               std::size_t end) {
  while (start < end && isOneOf(text.clusters[start], leadingQuotationWrappers)) ++start;
  if (start >= end) return std::nullopt;
  // Both sets are tested on every pass, so quotes and punctuation come off in whatever order they
  // are nested.
  while (end > start && (isOneOf(text.clusters[end - 1], trailingQuotationWrappers) ||
                         isOneOf(text.clusters[end - 1], trailingSentencePunctuation))) {
    --end;
  }
  // Reached for text such as "...", where the trimming uses up everything.
  if (end <= start) return std::nullopt;
  // What remains must begin and end with something that can be part of a word. A question mark is
  // in none of the lists, so "yes?" gets no range rather than a trimmed one.
  if (!isSafeLexicalBoundary(text.clusters[start]) || !isSafeLexicalBoundary(text.clusters[end - 1])) {
    return std::nullopt;
  }
  // For “foo,” in curly quotes the offsets are 0, 3, 4, 5, 6, 7, 10. Trimming leaves clusters 1 to
  // 4, which is the byte range [3,6).
  return VocabularyRescorer::IndexRange{text.utf8Offsets[start], text.utf8Offsets[end]};
}

}  // namespace

bool isWordBoundary(std::string_view text) { return pieceText::startsWord(text); }

std::string stripWordBoundaryPrefix(std::string_view text) {
  // Removes one marker or one space, not both, so any further leading space stays in the result.
  if (text.starts_with(pieceText::wordBoundary)) return std::string(text.substr(pieceText::wordBoundary.size()));
  if (text.starts_with(' ')) return std::string(text.substr(1));
  return std::string(text);
}

// Lower-cases the text, keeps letters, marks, numbers, apostrophes and hyphens, and collapses
// whitespace. Other characters vanish without leaving a space, so "A/B  test!" becomes "ab test".
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
  const std::string lowered = IcuStrings::lowercased(text);
  std::string result;
  result.reserve(lowered.size());
  bool lastWasSpace = false;
  pieceText::forEachScalar(lowered, [&](UChar32 c, int32_t from, int32_t to) {
    const auto mask = U_GET_GC_MASK(c);
    if (c >= 0 && ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '\'' || c == '-')) {
      result.append(lowered, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
      lastWasSpace = false;
    } else if (c == '\t' || c == '\n' || c == ' ') {
      // Blocks leading and repeated spaces. One trailing space can still remain, as in "foo !",
      // and the final trim removes it.
      if (!result.empty() && !lastWasSpace) {
        result += ' ';
        lastWasSpace = true;
      }
    }
    return true;
  });
  return pieceText::trimHorizontalWhitespace(result);
}

// Ignores case only. Punctuation still counts as a difference, so callers that want it disregarded
// must pass normalized text.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
  return SimilarityText(IcuStrings::lowercased(a)).similarity(SimilarityText(IcuStrings::lowercased(b)));
}

// Lists the distinct normalized spellings of a term. The canonical text goes first and carries no
// alias; an alias that normalizes to a form already listed is dropped, so the first source of a
// spelling is the one reported.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
  std::vector<NormalizedForm> forms;
  const auto consider = [&](const std::string& text, std::optional<std::string> alias) {
    std::string normalized = normalizeForSimilarity(text);
    if (normalized.empty()) return;
    if (std::any_of(forms.begin(), forms.end(),
                    [&](const NormalizedForm& form) { return form.normalized == normalized; }))
      return;
    std::int64_t words = 0;
    std::size_t position = 0;
    while (position < normalized.size()) {
      const std::size_t space = normalized.find(' ', position);
      const std::size_t end = space == std::string::npos ? normalized.size() : space;
      // Counts non-empty pieces between spaces: "foo bar" has pieces ending at 3 and 7, hence two
      // words.
      if (end > position) ++words;
      position = end + 1;
    }
    forms.push_back({std::move(normalized), words, std::move(alias)});
  };
  consider(canonicalTerm, std::nullopt);
  for (const std::string& alias : aliases) consider(alias, alias);
  return forms;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
  std::vector<std::string> aliases;
  for (const CustomVocabularyTerm& other : vocabulary_.terms) {
    // A term may be entered several times with different aliases. Aliases are pooled from every
    // entry with the same lower-cased text, so each of those entries ends up matching the same
    // spellings.
    if (other.textLowercased == term.textLowercased && other.aliases) {
      aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    }
  }
  // Covers a term that is not itself in the vocabulary. For one that is, its aliases are now
  // listed twice, and normalizedForms removes the repeats.
  if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
  return normalizedForms(term.text, aliases);
}

std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
  std::unordered_set<std::string> set;
  const auto add = [&](const std::string& text) {
    std::string normalized = normalizeForSimilarity(text);
    if (!normalized.empty()) set.insert(std::move(normalized));
  };
  for (const CustomVocabularyTerm& term : vocabulary_.terms) {
    add(term.text);
    if (term.aliases) {
      for (const std::string& alias : *term.aliases) add(alias);
    }
  }
  return set;
}

// Transfers a capital in one direction only: "Foo" replaced by "bar" gives "Bar", whereas "foo"
// replaced by "Bar" leaves "Bar" alone. Everything after the first character keeps the term's own
// spelling.
std::string VocabularyRescorer::preserveCapitalization(const std::string& original, const std::string& replacement) {
  if (original.empty() || replacement.empty()) return replacement;
  const std::vector<std::u16string> originalCharacters = StringUtils::graphemeClusters(original);
  const std::vector<std::u16string> replacementCharacters = StringUtils::graphemeClusters(replacement);
  if (!u_isUUppercase(firstScalar(originalCharacters.front())) ||
      !u_isULowercase(firstScalar(replacementCharacters.front()))) {
    return replacement;
  }
  icu::UnicodeString first(replacementCharacters.front().data(),
                           static_cast<int32_t>(replacementCharacters.front().size()));
  // The root locale keeps the result independent of the machine's language settings, which matters
  // for letters such as the Turkish i.
  first.toUpper(icu::Locale::getRoot());
  // Measured on the character before upper-casing, because that is what gets cut from replacement.
  // Upper-casing can change the length: ß becomes SS.
  const std::size_t firstLength =
      IcuStrings::toUtf8(icu::UnicodeString(replacementCharacters.front().data(),
                                            static_cast<int32_t>(replacementCharacters.front().size())))
          .size();
  return IcuStrings::toUtf8(first) + replacement.substr(firstLength);
}

// Places every word in the text, in order, and reports ranges only when a single placement exists.
// If there is none or more than one, all entries come back empty, since a guess could tie evidence
// to the wrong occurrence.
std::vector<std::optional<VocabularyRescorer::IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    const std::string& baseText, const std::vector<std::string>& baseWords) {
  if (baseWords.empty()) return {};
  std::vector<std::optional<IndexRange>> none(baseWords.size());
  // An empty word would fit at any position, so its placement could not be unique.
  if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); })) {
    return none;
  }
  const Characters text(baseText);
  std::vector<std::vector<std::u16string>> words;
  words.reserve(baseWords.size());
  for (const std::string& word : baseWords) words.push_back(StringUtils::graphemeClusters(word));

  // nextAlnum[c]: the first letter or number at or after c (the text's end when none).
  std::vector<std::size_t> nextAlnum(text.size() + 1, text.size());
  // Filled from the end so that each entry can reuse the one after it; the extra last entry stays
  // at the text's end.
  for (std::size_t c = text.size(); c-- > 0;) {
    nextAlnum[c] = isLetterOrNumber(text.clusters[c]) ? c : nextAlnum[c + 1];
  }
  const auto occursAt = [&](const std::vector<std::u16string>& word, std::size_t position) {
    return position + word.size() <= text.size() &&
           std::equal(word.begin(), word.end(), text.clusters.begin() + static_cast<std::ptrdiff_t>(position));
  };
  // Occurrences of word i acceptable from cursor c: no letter or number before them.
  const auto occurrences = [&](std::size_t i, std::size_t cursor) {
    std::vector<std::size_t> found;
    // Punctuation and spaces may be skipped, letters and numbers may not. In "(foo) bar", "foo" is
    // found at 1 from cursor 0; from cursor 4 the next letter is at 6, where "bar" is found.
    for (std::size_t position = cursor; position <= nextAlnum[cursor] && position < text.size(); ++position) {
      if (occursAt(words[i], position)) found.push_back(position);
    }
    return found;
  };
  // alignments[i][c]: how many ways (0, 1, or 2 meaning "two or more") words i... can
  // be placed from cursor c; filled from the last word back.
  std::vector<std::vector<std::uint8_t>> alignments(words.size() + 1, std::vector<std::uint8_t>(text.size() + 1, 0));
  // With all words placed, the remainder is acceptable only if it holds no letter or number, so
  // trailing punctuation is fine but an unmatched word is not.
  for (std::size_t c = 0; c <= text.size(); ++c) alignments[words.size()][c] = nextAlnum[c] == text.size() ? 1 : 0;
  for (std::size_t i = words.size(); i-- > 0;) {
    for (std::size_t c = 0; c <= text.size(); ++c) {
      int ways = 0;
      for (std::size_t position : occurrences(i, c)) {
        ways += alignments[i + 1][position + words[i].size()];
        if (ways >= 2) break;
      }
      // Capped at 2, since only none, one and several need telling apart; the cap also keeps the
      // count within a byte.
      alignments[i][c] = static_cast<std::uint8_t>(std::min(ways, 2));
    }
  }
  // The single word "-" in the text "--" fits at 0 and at 1, which counts as 2 and gives no
  // ranges.
  if (alignments[0][0] != 1) return none;

  std::vector<std::optional<IndexRange>> ranges;
  ranges.reserve(words.size());
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t position : occurrences(i, cursor)) {
      const std::size_t end = position + words[i].size();
      // With exactly one placement overall, only one occurrence here leads to a complete
      // alignment, and that is the one whose remainder counts 1. Taking it keeps the same property
      // for the next word, so each word adds one entry, though lexicalUTF8Range may leave that
      // entry empty.
      if (alignments[i + 1][end] == 1) {
        ranges.push_back(lexicalUTF8Range(text, position, end));
        cursor = end;
        break;
      }
    }
  }
  return ranges;
}

// Returns the bytes of a range, or nothing if it is reversed, out of bounds or splits a character.
// For "né" with offsets 0, 1, 3, the range [0,3) works and [0,2) is refused.
std::optional<std::string> VocabularyRescorer::substring(const std::string& text, IndexRange utf8Range) {
  if (utf8Range.lowerBound < 0 || utf8Range.upperBound > static_cast<std::int64_t>(text.size()) ||
      utf8Range.lowerBound > utf8Range.upperBound) {
    return std::nullopt;
  }
  const Characters characters(text);
  const auto onBoundary = [&](std::int64_t offset) {
    // Binary search is valid because the offsets are running totals and therefore sorted.
    return std::binary_search(characters.utf8Offsets.begin(), characters.utf8Offsets.end(), offset);
  };
  if (!onBoundary(utf8Range.lowerBound) || !onBoundary(utf8Range.upperBound)) return std::nullopt;
  return text.substr(static_cast<std::size_t>(utf8Range.lowerBound),
                     static_cast<std::size_t>(utf8Range.upperBound - utf8Range.lowerBound));
}

}  // namespace corvane
