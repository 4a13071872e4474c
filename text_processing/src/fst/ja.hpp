#pragma once
// Japanese. Include only from C++17 code.
#include <string>
#include <string_view>

#include "text_processing/src/fst/mod.hpp"

namespace text_processing::fst::ja {

// The grammars, decoded on first use and kept until the process ends.
const Grammar& CLASSIFY();
const Grammar& VERBALIZE();

// The spoken form of a Japanese text.
std::string normalize(std::string_view text);

}  // namespace text_processing::fst::ja
