// The Hindi grammars the generator writes.
#include "text_processing/grammars/hi/HindiForms.hpp"
#include "text_processing/grammars/shared/LanguageGrammars.hpp"

namespace text_processing::grammars {

// Derives the classify and verbalize grammars from one Hindi description and adds a third,
// postProcess, which takes no description and is built on its own.
std::vector<GeneratedGrammar> languageGrammars() {
  const LanguageForms hindi = hindi::forms();
  return {{"classify", "classify", formsClassify(hindi)},
          {"verbalize", "verbalize", formsVerbalize(hindi)},
          {"postprocess", "postProcess", hindi::postProcess()}};
}

}  // namespace text_processing::grammars
