#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/EnglishGrammars.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// Punctuation split off the start and end of words.
const std::vector<std::string> kLeadingMarks = {"(", "[", "{", "\"", "'", "“", "‘", "¿", "¡"};
const std::vector<std::string> kTrailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'", "”", "’", "…"};

Fst marks(const std::vector<std::string>& list) {
  std::vector<Fst> alternatives;
  for (const auto& mark : list) alternatives.push_back(accept(mark));
  return token(name(unionOf(alternatives)), kPunctuationCost);
}

}  // namespace

Fst classify() {
  const Fst classes = unionOf(
      {numberTokens(), moneyTokens(), measureTokens(), timeTokens(), dateTokens(), telephoneTokens(), contextTokens()});
  const Fst word = token(name(plus(byteRange(1, 244, kWhitespace))), kWordCost);
  const Fst leading = marks(kLeadingMarks), trailing = marks(kTrailingMarks);
  const Fst chunk =
      unionOf({seq({star(leading), unionOf({classes, word}), star(trailing)}), plus(unionOf({leading, trailing}))});
  return finish(seq({spaces(), separated(chunk, someSpace()), spaces()}));
}

}  // namespace text_processing::grammars::english
