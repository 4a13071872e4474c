#include "text_processing/grammars/en/Numbers.hpp"

#include <string>
#include <vector>

#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/DigitGroups.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

Fst unitWord() {
  Rewrites rewrites;
  for (int d = 1; d < 10; ++d) rewrites.emplace_back(std::to_string(d), words99(d));
  return stringMapAfterReading(rewrites);
}

// Two digits from 10 to 99 without a leading zero, said digit by digit where the
// words allow it: "4" "2" is "forty" then "two".
Fst tensAndUnits() {
  Rewrites teens;
  for (int n = 10; n < 20; ++n) teens.emplace_back(std::to_string(n), words99(n));
  std::vector<Fst> forms{stringMapAfterReading(teens)};
  for (int t = 2; t < 10; ++t) {
    forms.push_back(seq({crossAfterReading(std::to_string(t), words99(t * 10)),
                         unionOf({remove("0"), seq({insert(" "), unitWord()})})}));
  }
  return unionOf(forms);
}

// 1 to 99: one or two digits, no leading zero.
Fst below100() { return unionOf({unitWord(), tensAndUnits()}); }
// "01" to "99".
Fst twoDigits() { return unionOf({seq({remove("0"), unitWord()}), tensAndUnits()}); }
// A hundreds digit from 1 to 9 and the two digits after it: "105" is "one hundred
// and five". British style, like the rest of the grammars.
Fst hundreds() {
  return seq({unitWord(), insert(" hundred"), unionOf({remove("00"), seq({insert(" and "), twoDigits()})})});
}

Fst numbersBelow1000() { return unionOf({below100(), hundreds()}); }

// A group of three digits after a scale word. "000" says nothing; "005" says
// "and five" in the last group and "five" elsewhere.
Fst group(bool last, const std::string& scale) {
  const Fst smallGroup = seq({remove("0"), insert(last ? " and " : " "), twoDigits()});
  const Fst nonzero = unionOf({smallGroup, seq({insert(" "), hundreds()})});
  return unionOf({remove("000"), scale.empty() ? nonzero : seq({nonzero, insert(" " + scale)})});
}

// Rewrites the last word of a cardinal's words into its ordinal.
Fst ordinalizer() {
  Rewrites lastWords;
  for (int n = 0; n < 20; ++n) lastWords.emplace_back(words99(n), ordinalOf(words99(n)));
  for (int n = 20; n < 100; n += 10) lastWords.emplace_back(words99(n), ordinalOf(words99(n)));
  for (const char* scale : {"hundred", "thousand", "million", "billion", "trillion"})
    lastWords.emplace_back(scale, ordinalOf(scale));
  const Fst letters = star(unionOf({byteRange('a', 'z'), accept(" ")}));
  return seq({optional(seq({letters, accept(" ")})), stringMap(lastWords)});
}

}  // namespace

Fst digit() { return byteRange('0', '9'); }
Fst digitOrSeparator() { return unionOf({digit(), accept(","), groupingSpace()}); }

Fst digitWord() {
  static const Fst words = [] {
    Rewrites rewrites;
    for (int d = 0; d < 10; ++d) rewrites.emplace_back(std::to_string(d), words99(d));
    return stringMap(rewrites);
  }();
  return words;
}

Fst digitByDigit() { return seq({digitWord(), star(seq({insert(" "), digitWord()}))}); }

Fst digitsRead(int count) {
  std::vector<Fst> parts{digitWord()};
  for (int i = 1; i < count; ++i) parts.push_back(seq({insert(" "), digitWord()}));
  return seq(parts);
}

Fst positiveCardinal() {
  static const Fst cardinal = [] {
    const Fst lead = numbersBelow1000();
    std::vector<Fst> forms{lead};
    // Without separators, or with commas or with spaces (which may differ) between
    // groups, never both ("1,234 567" is two numbers); a plain space only in numbers of
    // five digits or more, or before three digits that begin with a zero ("10 000" and
    // "5 000", but "5 100" is two).
    for (const Fst& separator : {remove(","), erase(groupingSpace()), accept("")}) {
      const Fst last = seq({separator, group(true, "")});
      const Fst thousands = seq({separator, group(false, "thousand")});
      const Fst millions = seq({separator, group(false, "million")});
      const Fst billions = seq({separator, group(false, "billion")});
      forms.push_back(seq({lead, insert(" thousand"), last}));
      forms.push_back(seq({lead, insert(" million"), thousands, last}));
      forms.push_back(seq({lead, insert(" billion"), millions, thousands, last}));
      forms.push_back(seq({lead, insert(" trillion"), billions, millions, thousands, last}));
    }
    return withoutFourSpacedDigits(optimize(unionOf(forms)));
  }();
  return cardinal;
}

Fst cardinalWords() {
  static const Fst cardinal =
      unionOf({cross("0", "zero"), positiveCardinal(), seq({cross("0", "zero "), digitByDigit()})});
  return cardinal;
}

Fst ordinalWords() {
  static const Fst ordinal = [] {
    const Fst ordinals = compose(positiveCardinal(), ordinalizer());
    const Fst prefix = star(digitOrSeparator());
    std::vector<Fst> forms;
    for (char last : std::string("123")) {
      // Ends in this digit, but not in 11, 12 or 13.
      const Fst endings = unionOf(
          {accept(std::string(1, last)), seq({prefix, byteRange('0', '9', "1"), accept(std::string(1, last))})});
      forms.push_back(seq({compose(endings, ordinals), remove(ordinalSuffix(last - '0'))}));
    }
    const Fst thEndings = unionOf({seq({prefix, anyOf("0456789")}), seq({prefix, accept("1"), anyOf("123")})});
    forms.push_back(seq({compose(thEndings, ordinals), remove("th")}));
    return optimize(unionOf(forms));
  }();
  return ordinal;
}

Fst decimalWords() {
  return seq({optional(seq({cardinalWords(), insert(" ")})), cross(".", "point "), digitByDigit()});
}

Fst yearReading() {
  static const Fst years = [] {
    Rewrites rewrites;
    for (int year = 1000; year < 2100; ++year) rewrites.emplace_back(std::to_string(year), yearWords(year));
    return stringMap(rewrites);
  }();
  return years;
}

namespace {

Fst romanToDigits(int low, int high) {
  Rewrites numerals;
  for (int n = low; n <= high; ++n) {
    const std::string numeral = romanNumeral(n);
    if (numeral.size() == 1 && std::string("CDLM").find(numeral) != std::string::npos) continue;
    numerals.emplace_back(numeral, std::to_string(n));
  }
  return stringMap(numerals);
}

}  // namespace

Fst romanCardinal(int low, int high) { return compose(romanToDigits(low, high), positiveCardinal()); }
Fst romanOrdinal(int low, int high) {
  return compose(compose(romanToDigits(low, high), positiveCardinal()), ordinalizer());
}

// "-6", and "−6" with the minus sign of mathematics (U+2212).
Fst negative() { return seq({unionOf({remove("-"), remove("\xE2\x88\x92")}), field("negative", insert("true"))}); }

Fst integerFields() { return seq({optional(negative()), field("integer", cardinalWords())}); }

Fst decimalFields() {
  return seq({optional(negative()), optional(field("integer_part", cardinalWords())), remove("."),
              field("fractional_part", digitByDigit())});
}

Fst singularNumberFields() { return seq({optional(negative()), field("integer", cross("1", "one"))}); }

Fst pluralNumberFields() {
  const Fst notOne = unionOf({anyOf("023456789"), seq({digit(), plus(digitOrSeparator())})});
  return unionOf({seq({optional(negative()), field("integer", compose(notOne, cardinalWords()))}), decimalFields()});
}

}  // namespace text_processing::grammars::english
