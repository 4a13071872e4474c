// Amounts of money: "$5.50", "$.99", "$5.5", "$2.5 billion", "$10K", "99¢", "$10-20",
// "-$5".
#include <string>
#include <vector>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/CurrencySigns.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

struct Currency {
  std::string sign, major, majors, minor, minors;
};

const std::vector<Currency> kCurrencies = {{"$", "dollar", "dollars", "cent", "cents"},
                                           {"£", "pound", "pounds", "penny", "pence"},
                                           {"€", "euro", "euros", "cent", "cents"},
                                           {"¥", "yen", "yen", "sen", "sen"},
                                           {"₹", "rupee", "rupees", "paisa", "paise"}};

// "million" after a space, or "M" right after the number.
Fst scaleWord() {
  Rewrites words, abbreviations;
  for (const char* scale : {"thousand", "million", "billion", "trillion"}) words.emplace_back(scale, scale);
  for (const char* written : {"k", "K"}) abbreviations.emplace_back(written, "thousand");
  for (const char* written : {"m", "M", "mn", "MM"}) abbreviations.emplace_back(written, "million");
  for (const char* written : {"b", "B", "bn", "bln"}) abbreviations.emplace_back(written, "billion");
  for (const char* written : {"t", "T", "tn", "tr"}) abbreviations.emplace_back(written, "trillion");
  return unionOf(
      {seq({someSpace(), field("quantity", stringMap(words))}), field("quantity", stringMap(abbreviations))});
}

// The amount after the currency sign.
Fst amount(const Currency& currency) {
  // Whole amounts other than 0 and 1, which take their own words.
  const Fst many =
      compose(unionOf({byteRange('2', '9'), seq({byteRange('1', '9'), plus(digitOrSeparator())})}), positiveCardinal());
  const Fst major =
      unionOf({seq({field("integer_part", cross("1", "one")), field("currency_maj", insert(currency.major))}),
               seq({field("integer_part", many), field("currency_maj", insert(currency.majors))})});
  Rewrites centsWords;
  for (int n = 2; n < 100; ++n) centsWords.emplace_back(padded(n, 2), words99(n));
  const Fst cents =
      unionOf({seq({field("fractional_part", cross("01", "one")), field("currency_min", insert(currency.minor))}),
               seq({field("fractional_part", stringMap(centsWords)), field("currency_min", insert(currency.minors))})});
  const Fst zero = seq({field("integer_part", cross("0", "zero")), field("currency_maj", insert(currency.majors)),
                        optional(remove(".00"))});
  const Fst majors = field("currency_maj", insert(currency.majors));
  // Not two digits after the point, so not cents: "$5.5" is five point five dollars.
  const Fst notCents =
      unionOf({digitWord(), seq({digitWord(), insert(" "), digitWord(), plus(seq({insert(" "), digitWord()}))})});
  const Fst decimalAmount =
      seq({field("integer_part", seq({optional(seq({cardinalWords(), insert(" ")})), cross(".", "point "), notCents})),
           majors});
  const Fst scaled = seq({field("integer_part", unionOf({cardinalWords(), decimalWords()})), scaleWord(), majors});
  return unionOf({seq({major, optional(seq({remove("."), unionOf({remove("00"), cents})}))}), zero,
                  seq({optional(remove("0")), remove("."), cents}), decimalAmount, scaled});
}

// The amount after its sign; the first of a range's amounts or an amount alone may have
// a minus before or after the sign ("-$5", "$-5").
Fst moneyBody(const Currency& currency, bool signOptional) {
  const Fst sign = remove(currency.sign);
  const Fst signed_ = unionOf({seq({optional(negative()), sign}), seq({sign, negative()})});
  return seq({signOptional ? optional(sign) : signed_, amount(currency), preserveOrder()});
}

}  // namespace

Fst moneyClass() {
  std::vector<Fst> amounts;
  for (const Currency& currency : kCurrencies) amounts.push_back(moneyBody(currency, false));
  // "99¢"
  const Fst centsOnly =
      seq({unionOf({seq({field("integer_part", cross("1", "one")), field("currency_maj", insert("cent"))}),
                    seq({field("integer_part", compose(seq({digit(), plus(digit())}), positiveCardinal())),
                         field("currency_maj", insert("cents"))}),
                    seq({field("integer_part", compose(anyOf("023456789"), cardinalWords())),
                         field("currency_maj", insert("cents"))})}),
           remove("¢"), preserveOrder()});
  amounts.push_back(centsOnly);
  return tokenClass("money", unionOf(amounts));
}

Fst moneyTokens() {
  // A number beside a sign these amounts do not say ("5 ₩"), kept whole as written.
  std::vector<std::string> said = {"¢"};
  for (const Currency& currency : kCurrencies) said.push_back(currency.sign);
  const Fst asWritten = token(name(amountAsWritten(currencySignsBut(said))), kClassCost);
  // "$10-20", "$10-$20", "$1-2 million": ten to twenty dollars.
  std::vector<Fst> ranges;
  for (const Currency& currency : kCurrencies) {
    ranges.push_back(range(seq({remove(currency.sign), unsignedNumberTagged()}),
                           tagged(tokenClass("money", moneyBody(currency, true))), kClassCost));
  }
  return unionOf({token(moneyClass(), kClassCost), unionOf(ranges), asWritten});
}

}  // namespace text_processing::grammars::english
