// The Mandarin grammars the generator writes.
#include "text_processing/grammars/shared/LanguageGrammars.hpp"
#include "text_processing/grammars/zh/MandarinGrammars.hpp"

namespace text_processing::grammars {

std::vector<GeneratedGrammar> languageGrammars() {
  return {{"classify", "classify", mandarin::classify()}, {"verbalize", "verbalize", mandarin::verbalize()}};
}

}  // namespace text_processing::grammars
