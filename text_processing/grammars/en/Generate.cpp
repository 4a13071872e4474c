// The English grammars the generator writes.
#include "text_processing/grammars/en/EnglishGrammars.hpp"
#include "text_processing/grammars/shared/LanguageGrammars.hpp"

namespace text_processing::grammars {

// Each call builds all three grammars anew and lists them in the order text passes through them:
// tagging, wording, then spacing.
std::vector<GeneratedGrammar> languageGrammars() {
  return {{"classify", "classify", english::classify()},
          {"verbalize", "verbalize", english::verbalize()},
          {"postprocess", "postProcess", english::postProcess()}};
}

}  // namespace text_processing::grammars
