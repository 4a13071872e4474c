#pragma once
// The English grammars: classify (written text to tagged tokens), verbalize (one
// tagged token to words) and post-process (spacing inside brackets and quotes).
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars::english {

Fst classify();
Fst verbalize();
Fst postProcess();

}  // namespace text_processing::grammars::english
