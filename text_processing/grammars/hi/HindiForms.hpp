#pragma once
// Hindi, described for the shared form grammars (grammars/shared/LanguageForms.hpp),
// and its post-processing grammar.
#include "text_processing/grammars/shared/LanguageForms.hpp"

namespace text_processing::grammars::hindi {

LanguageForms forms();
// Takes back the space before a danda (।, ॥) that splitting it off a word leaves.
Fst postProcess();

}  // namespace text_processing::grammars::hindi
