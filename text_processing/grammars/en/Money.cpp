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

const std::vector<Currency>& moneyCurrencies() {
  static const std::vector<Currency> kCurrencies = {{"$", "dollar", "dollars", "cent", "cents"},
                                                    {"£", "pound", "pounds", "penny", "pence"},
                                                    {"€", "euro", "euros", "cent", "cents"},
                                                    {"¥", "yen", "yen", "sen", "sen"},
                                                    {"₹", "rupee", "rupees", "paisa", "paise"}};
  return kCurrencies;
}

namespace {

// "million" (or "lakh", "crore") after a space, or "M" right after the number.
Fst scaleWord() {
  Rewrites words, abbreviations;
  for (const char* scale : {"thousand", "million", "billion", "trillion", "lakh", "crore"})
    words.emplace_back(scale, scale);
  // "₹5 crore" and "₹2.5 lakh", as Indian English writes rupees.
  words.insert(words.end(), {{"lakhs", "lakh"}, {"crores", "crore"}});
  for (const char* written : {"k", "K"}) abbreviations.emplace_back(written, "thousand");
  for (const char* written : {"m", "M", "mn", "MM"}) abbreviations.emplace_back(written, "million");
  for (const char* written : {"b", "B", "bn", "bln"}) abbreviations.emplace_back(written, "billion");
  for (const char* written : {"t", "T", "tn", "tr"}) abbreviations.emplace_back(written, "trillion");
  return unionOf(
      {seq({someSpace(), field("quantity", stringMap(words))}), field("quantity", stringMap(abbreviations))});
}

// The amount after the currency sign, the same for every currency: its unit words are
// written as "1" (singular) or "n" (plural) in `currency_maj` and `currency_min`, and the
// verbalizer says them in the words of the `currency` field's sign, so that one reader
// of amounts serves every currency.
Fst amount() {
  const auto unitWords = [](const char* name, bool singular) { return field(name, insert(singular ? "1" : "n")); };
  // Whole amounts other than 0 and 1, which take their own words.
  const Fst many =
      compose(unionOf({byteRange('2', '9'), seq({byteRange('1', '9'), plus(digitOrSeparator())})}), positiveCardinal());
  const Fst major = unionOf({seq({field("integer_part", cross("1", "one")), unitWords("currency_maj", true)}),
                             seq({field("integer_part", many), unitWords("currency_maj", false)})});
  Rewrites centsWords;
  for (int n = 2; n < 100; ++n) centsWords.emplace_back(padded(n, 2), words99(n));
  const Fst cents = unionOf({seq({field("fractional_part", cross("01", "one")), unitWords("currency_min", true)}),
                             seq({field("fractional_part", stringMap(centsWords)), unitWords("currency_min", false)})});
  const Fst majors = unitWords("currency_maj", false);
  const Fst zero = seq({field("integer_part", cross("0", "zero")), majors, optional(remove(".00"))});
  // Not two digits after the point, so not cents: "$5.5" is five point five dollars.
  const Fst notCents =
      unionOf({digitWord(), seq({digitWord(), insert(" "), digitWord(), plus(seq({insert(" "), digitWord()}))})});
  const Fst decimalAmount =
      seq({field("integer_part", seq({optional(seq({cardinalWords(), insert(" ")})), cross(".", "point "), notCents})),
           majors});
  const Fst scaled = seq({field("integer_part", unionOf({cardinalWords(), decimalWords()})), scaleWord(), majors});
  return seq({unionOf({seq({major, optional(seq({remove("."), unionOf({remove("00"), cents})}))}), zero,
                       seq({optional(remove("0")), remove("."), cents}), decimalAmount, scaled}),
              preserveOrder()});
}

// `currency: "$" `, read from the sign or, where `signRead` is off, written alone (the
// second amount of "$10-20").
Fst currencyField(const Currency& currency, bool signRead) {
  const Fst written = field("currency", insert(currency.sign));
  return signRead ? seq({remove(currency.sign), written}) : written;
}

}  // namespace

Fst moneyClass() {
  // The sign, with a minus before or after it ("-$5", "$-5"), then the amount.
  std::vector<Fst> signs;
  for (const Currency& currency : moneyCurrencies()) signs.push_back(currencyField(currency, true));
  const Fst sign = unionOf(signs);
  const Fst signedAmount = seq({unionOf({seq({optional(negative()), sign}), seq({sign, negative()})}), amount()});
  // "99¢"
  const Fst centsOnly =
      seq({unionOf({seq({field("integer_part", cross("1", "one")), field("currency_maj", insert("cent"))}),
                    seq({field("integer_part", compose(seq({digit(), plus(digit())}), positiveCardinal())),
                         field("currency_maj", insert("cents"))}),
                    seq({field("integer_part", compose(anyOf("023456789"), cardinalWords())),
                         field("currency_maj", insert("cents"))})}),
           remove("¢"), preserveOrder()});
  return tokenClass("money", unionOf({signedAmount, centsOnly}));
}

Fst moneyTokens() {
  // A number beside a sign these amounts do not say ("5 ₩"), kept whole as written.
  std::vector<std::string> said = {"¢"};
  for (const Currency& currency : moneyCurrencies()) said.push_back(currency.sign);
  const Fst asWritten = token(name(amountAsWritten(currencySignsBut(said))), kClassCost);
  // "$10-20", "$10-$20", "$1-2 million": ten to twenty dollars. Each currency reads the
  // range up to the second amount, which they share.
  std::vector<Fst> rangeHeads;
  for (const Currency& currency : moneyCurrencies()) {
    rangeHeads.push_back(
        seq({remove(currency.sign), unsignedNumberTagged(), rangeDash(), tagged(name(insert("to"))),
             insert("tokens { money { "), currencyField(currency, false), optional(remove(currency.sign))}));
  }
  const Fst ranges = weighted(seq({unionOf(rangeHeads), amount(), insert("} } ")}), kClassCost);
  return unionOf({token(moneyClass(), kClassCost), ranges, asWritten});
}

}  // namespace text_processing::grammars::english
