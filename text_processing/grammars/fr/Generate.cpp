// The French grammars the generator writes.
#include "text_processing/grammars/fr/FrenchForms.hpp"
#include "text_processing/grammars/shared/LanguageGrammars.hpp"

namespace text_processing::grammars {

// Builds the French description once and derives both grammars from it, so that classifying and
// verbalizing rest on the same words and tables.
std::vector<GeneratedGrammar> languageGrammars() {
  const LanguageForms french = french::forms();
  return {{"classify", "classify", formsClassify(french)}, {"verbalize", "verbalize", formsVerbalize(french)}};
}

}  // namespace text_processing::grammars
