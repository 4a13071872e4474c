#pragma once
// The English token classes, each written by its own file, and what the classify
// grammar weighs them with.
#include <string>
#include <vector>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars::english {

// Token costs: any class beats reading the same text as plain words, and a
// punctuation mark split off a word is cheaper than leaving it on. Two tokens cost
// more than one class covering both ("Jan 3, 2021" is one date). An alternative
// that reads a word together with what follows ("in 1999", "Chapter IV") costs a
// little less than the word and that class read apart.
constexpr float kClassCost = 1.0f;
constexpr float kWordCost = 100.0f;
constexpr float kPunctuationCost = -0.5f;
constexpr float kContextBonus = -0.5f;

// Class bodies (`cardinal { ... } `), for `token` or `tagged`.
Fst cardinalClass();
Fst ordinalClass();
Fst decimalClass();
Fst fractionClass();
Fst moneyClass();
// The currencies of amounts: the sign, and the words of one and more of its units and of
// its hundredths.
struct Currency {
  std::string sign, major, majors, minor, minors;
};
const std::vector<Currency>& moneyCurrencies();
Fst measureClass();
Fst timeClass();
Fst dateClass();
// A year alone, as a date: `date { year: "nineteen ninety nine" } `.
Fst yearClass();
// "the 1990s", "the '80s".
Fst decadeClass();
Fst telephoneClass();
// `name: "…" ` writing `value`'s output.
Fst name(const Fst& value);
// A cardinal or decimal with no sign, tagged: the start of a range.
Fst unsignedNumberTagged();

// The dash between the two ends of a range, and the alternative reading
// `from`-`to` as from, "to", to.
Fst rangeDash();
Fst range(const Fst& fromTagged, const Fst& toTagged, float cost);

// Token alternatives, costs included, read within one chunk of text.
Fst numberTokens();     // cardinals, ordinals, decimals, fractions, "#1", ranges
Fst moneyTokens();      // amounts and their ranges
Fst measureTokens();    // measures, percentages and their ranges
Fst timeTokens();       // times and their ranges
Fst dateTokens();       // dates, decades, year ranges
Fst telephoneTokens();  // telephone numbers
// Token alternatives that read across whitespace: a word with the class it
// introduces ("in 1999", "Chapter IV", "St. Louis", "No. 5"), dates that do not
// exist (kept as written), abbreviations.
Fst contextTokens();

}  // namespace text_processing::grammars::english
