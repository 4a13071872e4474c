#include "text_processing/grammars/shared/UnspacedText.hpp"

#include <vector>

#include "text_processing/grammars/shared/Calendar.hpp"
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

Fst numericDates(const Fst& year, const Fst& month, const Fst& day) {
  std::vector<Fst> yearFirst;
  for (const char* separator : {"-", "/", "."}) {
    const Fst date =
        seq({year, remove(separator), insert("年"), month, remove(separator), insert("月"), day, insert("日")});
    const auto written = [&](const Fst& y, const Fst& monthAndDay) { return seq({y, accept(separator), monthAndDay}); };
    yearFirst.push_back(compose(existingDates(written, accept(separator)), date));
  }
  const Fst monthDayYear = tokenClass(
      "date", seq({field("month", seq({month, insert("月")})), remove("/"), field("day", seq({day, insert("日")})),
                   remove("/"), field("year", seq({year, insert("年")}))}));
  const auto monthFirst = [](const Fst& y, const Fst& monthAndDay) { return seq({monthAndDay, accept("/"), y}); };
  return unionOf({spokenToken("date", unionOf(yearFirst), unspacedCost::kClass),
                  token(compose(existingDates(monthFirst, accept("/")), monthDayYear), unspacedCost::kClass)});
}

Fst numbersLikeDatesAsWritten() {
  const Fst digit = anyOf(kDigits);
  const Fst number = plus(digit);
  const Fst oneOrTwo = seq({digit, optional(digit)});
  std::vector<Fst> yearFirst;
  for (const char* separator : {"-", "."})
    yearFirst.push_back(seq({digit, digit, digit, digit, accept(separator), oneOrTwo, accept(separator), oneOrTwo}));
  return token(field("name", unionOf({seq({number, accept("/"), number, plus(seq({accept("/"), number}))}),
                                      unionOf(yearFirst)})),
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
