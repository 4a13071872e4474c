#pragma once
// French, described for the shared form grammars (grammars/shared/LanguageForms.hpp).
#include "text_processing/grammars/shared/LanguageForms.hpp"

namespace text_processing::grammars::french {

LanguageForms forms();

}  // namespace text_processing::grammars::french
