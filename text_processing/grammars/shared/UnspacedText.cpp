#include "text_processing/grammars/shared/UnspacedText.hpp"

#include <algorithm>
#include <vector>

#include "text_processing/grammars/shared/Calendar.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars {

namespace {

const std::string kDigits = "0123456789";
const std::string kLatinOrHyphen = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

// Text with `mark` after some of its classes, refused where a mark stands between two
// digits, and at `unspacedCost::kPartedAtPoint` for each mark next to a point between
// two digits ("998.521|.290", "998.|521"): digits grouped by points are read by one
// class, whole or digit by digit, wherever one reads them ("998.521.290.467.891.604",
// past the units), while digits that no class reads together (192.168.1.1) part at as
// few points as they can.
Fst digitsKeptTogether(const std::string& mark) {
  const Fst digit = anyOf(kDigits), point = accept("."), marked = accept(mark);
  const Fst other = byteRange(1, 244, kDigits + ".");
  const Fst digits = plus(digit);
  const float parted = unspacedCost::kPartedAtPoint;
  // Runs of digits joined by single points, each mark next to such a point dear.
  const Fst joint = unionOf({point, weighted(seq({marked, point}), parted), weighted(seq({point, marked}), parted),
                             weighted(seq({marked, point, marked}), 2 * parted)});
  const Fst joined = seq({digits, star(seq({joint, digits}))});
  // What ends such runs: a character other than a digit, after a mark or a point or
  // both, where these join no digits.
  const Fst leaving =
      seq({optional(marked), unionOf({other, seq({point, optional(marked), unionOf({other, point})})})});
  const Fst atEnd = seq({joined, optional(marked), optional(seq({point, optional(marked)}))});
  return optimize(seq({star(unionOf({other, point, marked, seq({joined, leaving})})), optional(atEnd)}));
}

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
  // never holds; `digitsKeptTogether` refuses a mark with a digit on both sides of it
  // and makes a mark next to a point between two digits dear; and `marksAnywhere` puts
  // marks into the text, so the grammar reads the text alone and the marks stand where
  // its classes end.
  const std::string mark = "\xF5";
  // A signed class stands at the start of the text or after a run that may take its
  // sign: the text is such runs, each followed by a signed class or not and by other
  // tokens, which holds the signed classes once.
  const Fst classEnd = remove(mark);
  const Fst marked = separated(
      seq({optional(seq({signedClasses, classEnd})), star(unionOf({beforeNoSign, seq({classes, classEnd})}))}),
      beforeSign);
  const Fst marksAnywhere = star(unionOf({byteRange(1, 244), insert(mark)}));
  return finish(compose(marksAnywhere, compose(digitsKeptTogether(mark), marked)));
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

Fst moneyToken(const Rewrites& currencies, const Fst& amount, const std::string& minusWord, float cost) {
  std::vector<Fst> each;
  for (const auto& [sign, words] : currencies) each.push_back(seq({remove(sign), field("currency", insert(words))}));
  const Fst sign = unionOf(each);
  const Fst minus = unionOf({remove("-"), remove("−")});
  const Fst signs = minusWord.empty() ? sign : unionOf({seq({minus, sign}), seq({sign, minus})});
  return token(tokenClass("money", seq({signs, field("spoken", seq({insert(minusWord), amount}))})), cost);
}

Fst fractionToken(const Fst& number) {
  return token(tokenClass("fraction", seq({field("numerator", number), remove("/"), field("denominator", number)})),
               unspacedCost::kClass);
}

Fst spokenTokens(const std::vector<std::string>& classNames, const std::string& fractionWord,
                 const Rewrites& currencies) {
  // An amount's currency, read first, is said after it.
  std::vector<Fst> amounts;
  std::vector<std::string> said;
  for (const auto& [sign, words] : currencies) {
    if (std::find(said.begin(), said.end(), words) != said.end()) continue;
    said.push_back(words);
    amounts.push_back(seq({textField("currency", erase(accept(words))), textField("spoken"), insert(words)}));
  }
  std::vector<Fst> bodies = {
      textField("name", wordValue()),
      spoken("fraction", seq({textField("denominator"), insert(fractionWord), textField("numerator")})),
      spoken("date", seq({textField("year"), textField("month"), textField("day")})),
      spoken("money", unionOf(amounts))};
  for (const auto& className : classNames) bodies.push_back(spoken(className, textField("spoken")));
  return finish(seq({open("tokens"), unionOf(bodies), close()}));
}

}  // namespace text_processing::grammars
