#pragma once
// The Mandarin grammars.
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars::mandarin {

Fst classify();
Fst verbalize();

}  // namespace text_processing::grammars::mandarin
