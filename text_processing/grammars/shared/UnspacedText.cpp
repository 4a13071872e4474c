#include "text_processing/grammars/shared/UnspacedText.hpp"

#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars {

namespace {

const std::string kDigits = "0123456789";
const std::string kLatinOrHyphen = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

}  // namespace

Fst spokenToken(const std::string& name, const Fst& reading, float cost) {
  return token(tokenClass(name, field("spoken", reading)), cost);
}

Fst unspacedText(const Fst& classes, const Fst& signedClasses, float nameCost, const Fst& textPieces) {
  // A double quote inside a value would end it early, so a quote is a token of its own.
  const Fst text = star(unionOf({byteRange(1, 244, kDigits + "\""), textPieces}));
  const auto name = [&](const Fst& run) { return token(field("name", run), nameCost); };
  const Fst beforeSign =
      unionOf({name(seq({text, byteRange(1, 244, kDigits + "\"" + kLatinOrHyphen)})), name(accept("\""))});
  const Fst beforeNoSign = name(unionOf({seq({text, anyOf(kLatinOrHyphen)}), seq({text, textPieces})}));

  // A run of digits is read by one class: "1.000.000" is never 1.00 and 0.000, nor
  // "12/25/2023" 12/2 and 5/2023. `marked` reads a mark after every class, a byte UTF-8
  // never holds; `noDigitsParted` refuses a mark with a digit on both sides of it; and
  // `marksAnywhere` puts marks into the text, so the grammar reads the text alone and
  // the marks stand where its classes end.
  const std::string mark = "\xF5";
  const Fst classEnd = remove(mark);
  const Fst marked = seq({optional(seq({signedClasses, classEnd})),
                          star(unionOf({seq({beforeSign, optional(seq({signedClasses, classEnd}))}), beforeNoSign,
                                        seq({classes, classEnd})}))});
  const Fst digit = anyOf(kDigits), other = byteRange(1, 244, kDigits);
  const Fst noDigitsParted =
      optimize(seq({star(unionOf({other, accept(mark), seq({plus(digit), optional(accept(mark)), other})})),
                    optional(seq({plus(digit), optional(accept(mark))}))}));
  const Fst marksAnywhere = star(unionOf({byteRange(1, 244), insert(mark)}));
  return finish(compose(marksAnywhere, compose(noDigitsParted, marked)));
}

Fst monthDayYearToken(const Fst& month, const Fst& day, const Fst& year) {
  return token(tokenClass("date", seq({field("month", seq({month, insert("月")})), remove("/"),
                                       field("day", seq({day, insert("日")})), remove("/"),
                                       field("year", seq({year, insert("年")}))})),
               unspacedCost::kClass);
}

Fst slashedNumbersAsWritten() {
  const Fst number = plus(anyOf(kDigits));
  return token(field("name", seq({number, accept("/"), number, plus(seq({accept("/"), number}))})),
               unspacedCost::kName);
}

Fst fractionToken(const Fst& number) {
  return token(tokenClass("fraction", seq({field("numerator", number), remove("/"), field("denominator", number)})),
               unspacedCost::kClass);
}

Fst spokenTokens(const std::vector<std::string>& classNames, const std::string& fractionWord) {
  std::vector<Fst> bodies = {
      textField("name", wordValue()),
      spoken("fraction", seq({textField("denominator"), insert(fractionWord), textField("numerator")})),
      spoken("date", seq({textField("year"), textField("month"), textField("day")}))};
  for (const auto& className : classNames) bodies.push_back(spoken(className, textField("spoken")));
  return finish(seq({open("tokens"), unionOf(bodies), close()}));
}

}  // namespace text_processing::grammars
