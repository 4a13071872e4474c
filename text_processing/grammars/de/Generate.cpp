// The German grammars the generator writes.
#include "text_processing/grammars/de/GermanForms.hpp"
#include "text_processing/grammars/shared/LanguageGrammars.hpp"

namespace text_processing::grammars {

// The forms are built once and passed to both builders, so classify and verbalize rest on the same
// German data.
std::vector<GeneratedGrammar> languageGrammars() {
  const LanguageForms german = german::forms();
  return {{"classify", "classify", formsClassify(german)}, {"verbalize", "verbalize", formsVerbalize(german)}};
}

}  // namespace text_processing::grammars
