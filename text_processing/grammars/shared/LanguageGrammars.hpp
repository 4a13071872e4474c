#pragma once
// What one language's grammar generator builds. Each language's program
// (grammars/<language>/) defines `languageGrammars`; the shared main writes them.
#include <string>
#include <vector>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

struct GeneratedGrammar {
  // "classify", "verbalize" or "postprocess": the gzip member is named
  // "<language>_<kind>.fst".
  std::string kind;
  // The name of its `EmbeddedGrammar` in `text_processing::fst::<language>::embedded`.
  std::string symbol;
  Fst grammar;
};

std::vector<GeneratedGrammar> languageGrammars();

}  // namespace text_processing::grammars
