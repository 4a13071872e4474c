// The Spanish grammars the generator writes.
#include "text_processing/grammars/es/SpanishForms.hpp"
#include "text_processing/grammars/shared/LanguageGrammars.hpp"

namespace text_processing::grammars {

// Builds the Spanish forms once and turns them into two named grammars, "classify" first and
// "verbalize" second, so both share the same wording.
std::vector<GeneratedGrammar> languageGrammars() {
  const LanguageForms spanish = spanish::forms();
  return {{"classify", "classify", formsClassify(spanish)}, {"verbalize", "verbalize", formsVerbalize(spanish)}};
}

}  // namespace text_processing::grammars
