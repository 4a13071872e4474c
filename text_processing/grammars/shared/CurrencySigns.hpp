#pragma once
// Currency signs, and amounts in signs that a language does not say: such an amount is
// kept as it is written, whole, never its number said with the sign left beside it.
#include <string>
#include <vector>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

// The currency signs of Unicode ($, ¢, £, ¥, ₩, ₽, ₿, ฿, the full-width ones…) but
// those in `said`.
std::vector<std::string> currencySignsBut(const std::vector<std::string>& said);

// A number beside one of `signs`, before or after it, with a space between or not
// ("5 ₩", "₩-1 234,50"), read and written as it stands.
Fst amountAsWritten(const std::vector<std::string>& signs);

}  // namespace text_processing::grammars
