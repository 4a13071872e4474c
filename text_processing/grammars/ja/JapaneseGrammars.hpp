#pragma once
// The Japanese grammars.
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars::japanese {

Fst classify();
Fst verbalize();

}  // namespace text_processing::grammars::japanese
