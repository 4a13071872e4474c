/*
 * Builds the grammar that splits English text into classified tokens: the alternatives of all
 * classes are joined and given to chunkedText, which also gets the marks to split off and the
 * costs of plain words and marks.
 */
#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/EnglishGrammars.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// Punctuation split off the start and end of words.
const std::vector<std::string> kLeadingMarks = {"(", "[", "{", "\"", "'", "“", "‘", "¿", "¡"};
// Strings rather than chars, because “ and … take several bytes in UTF-8.
const std::vector<std::string> kTrailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'", "”", "’", "…"};

}  // namespace

Fst classify() {
  const Fst classes = unionOf(
      {numberTokens(), moneyTokens(), measureTokens(), timeTokens(), dateTokens(), telephoneTokens(), contextTokens()});
  return chunkedText(classes, kLeadingMarks, kTrailingMarks, kWordCost, kPunctuationCost,
                     PlainSpaceGroups::fromFiveDigits);
}

}  // namespace text_processing::grammars::english
