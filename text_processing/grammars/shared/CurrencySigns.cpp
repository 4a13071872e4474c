/*
 * Lists the currency signs a language leaves unsaid, and builds an acceptor that copies an amount
 * beside one of them unchanged. The result of the first function is meant as the input of the
 * second.
 */
#include "text_processing/grammars/shared/CurrencySigns.hpp"

#include <algorithm>

#include "text_processing/grammars/shared/DigitGroups.hpp"

namespace text_processing::grammars {

std::vector<std::string> currencySignsBut(const std::vector<std::string>& said) {
  // $ ¢ £ ¤ ¥, ֏ ؋ ৲ ৳ ฿ ៛, the block from ₠ to ⃀, ﷼, and the full-width ＄ ￠ ￡ ￥ ￦.
  static const std::vector<std::string> kSigns = {
      "$", "¢", "£", "¤", "¥",   "֏",   "؋",   "৲",   "৳",   "฿",   "៛", "₠",  "₡",  "₢",  "₣",  "₤", "₥",
      "₦", "₧", "₨", "₩", "₪",   "₫",   "€",   "₭",   "₮",   "₯",   "₰", "₱",  "₲",  "₳",  "₴",  "₵", "₶",
      "₷", "₸", "₹", "₺", "₻", "₼", "₽", "₾", "₿", "⃀", "﷼", "＄", "￠", "￡", "￥", "￦"};
  std::vector<std::string> signs;
  for (const auto& sign : kSigns) {
    // Signs are compared as whole strings, so saying "¥" still leaves the full-width "￥" in the
    // list.
    if (std::find(said.begin(), said.end(), sign) == said.end()) signs.push_back(sign);
  }
  return signs;
}

Fst amountAsWritten(const std::vector<std::string>& signs) {
  std::vector<Fst> alternatives;
  for (const auto& sign : signs) alternatives.push_back(accept(sign));
  const Fst sign = unionOf(alternatives);
  // A separator is taken only with a digit after it: "1 234,50" is read whole, but in "₩5." the
  // full stop stays outside the amount. Group sizes are not checked, so "1,2,3" passes too.
  const Fst number = seq({optional(anyOf("-")), asciiDigit(),
                          star(unionOf({asciiDigit(), seq({unionOf({anyOf(".,"), groupingSpace()}), asciiDigit()})}))});
  const Fst gap = optional(groupingSpace());
  return optimize(unionOf({seq({number, gap, sign}), seq({sign, gap, number})}));
}

}  // namespace text_processing::grammars
