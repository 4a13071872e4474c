// The Japanese grammars the generator writes.
#include "text_processing/grammars/ja/JapaneseGrammars.hpp"
#include "text_processing/grammars/shared/LanguageGrammars.hpp"

namespace text_processing::grammars {

std::vector<GeneratedGrammar> languageGrammars() {
  return {{"classify", "classify", japanese::classify()}, {"verbalize", "verbalize", japanese::verbalize()}};
}

}  // namespace text_processing::grammars
