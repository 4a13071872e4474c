// Cardinals, ordinals, decimals, fractions, "#1" and ranges of numbers.
#include <string>
#include <vector>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/DigitGroups.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// The denominators read as fractions; other "n/d" are more often something else
// ("24/7", "9/11").
constexpr int kDenominators[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 20, 25, 32, 50, 64, 100};

// Hundredth is spelled out because words99 covers only 0 to 99. Other denominators go through the
// ordinal: 32 is "thirty two", then "thirty second", and 5/32 ends in "thirty seconds".
std::string denominatorWords(int numerator, int denominator) {
  std::string words = denominator == 2     ? "half"
                      : denominator == 4   ? "quarter"
                      : denominator == 100 ? "hundredth"
                                           : ordinalOf(words99(denominator));
  if (numerator == 1) return words;
  return denominator == 2 ? "halves" : words + "s";
}

// Both fields are written out as one string, so that a single map entry can turn "3/4" into
// numerator "three" and denominator "quarters".
std::string fractionFields(const std::string& numerator, const std::string& denominator) {
  return "numerator: \"" + numerator + "\" denominator: \"" + denominator + "\" ";
}

// After a whole number, 1 is "a" ("three and a half"), or "an" before a vowel ("one and
// an eighth").
std::string numeratorAfterWhole(int numerator, const std::string& denominator) {
  // Looks only at the first letter of the denominator's words, which must not be empty: "eighth"
  // and "eleventh" take "an", "half" takes "a".
  if (numerator != 1) return words99(numerator);
  return std::string("aeiou").find(denominator[0]) == std::string::npos ? "a" : "an";
}

// A number that is no year from 1000 to 2099 (those read as years in a range).
Fst nonYearNumber() {
  const Fst d = digit();
  const Fst groups = plus(seq({unionOf({accept(","), groupingSpace()}), d, d, d}));
  // Ungrouped four-digit numbers pass only from 2100 up, so "1995" and "2050" fail while "2,050"
  // passes as a grouped number. Leading zeros that slip through here, as in "05", are refused by
  // positiveCardinal in the composition below.
  const Fst strings = unionOf({seq({d, optional(d), optional(d)}), seq({anyOf("3456789"), d, d, d}),
                               seq({accept("2"), byteRange('1', '9'), d, d}), seq({d, d, d, d, plus(d)}),
                               seq({d, optional(d), optional(d), groups})});
  // Zero needs its own branch because positiveCardinal starts at 1.
  return unionOf({cross("0", "zero"), compose(strings, positiveCardinal())});
}

// "3.5" as a decimal, with a whole part and no sign.
Fst unsignedDecimal() {
  return tokenClass(
      "decimal", seq({field("integer_part", cardinalWords()), remove("."), field("fractional_part", digitByDigit())}));
}

}  // namespace

Fst name(const Fst& value) { return field("name", value); }

// The class and field names written by these three must match the ones verbalize() reads, so a
// rename has to be made on both sides.
Fst cardinalClass() { return tokenClass("cardinal", integerFields()); }
Fst ordinalClass() { return tokenClass("ordinal", field("integer", ordinalWords())); }
Fst decimalClass() { return tokenClass("decimal", decimalFields()); }

Fst fractionClass() {
  // Two maps with the same keys but different numerators: "1/2" alone gives "one half", while "3
  // 1/2" gives integer_part "three" and numerator "a", which the verbalizer joins as "three and a
  // half".
  Rewrites alone, afterWhole;
  for (const int denominator : kDenominators) {
    // Only fractions below one are listed, so "5/4" has no entry. Nothing is reduced: "2/4" is
    // "two quarters".
    for (int numerator = 1; numerator < denominator; ++numerator) {
      const std::string written = std::to_string(numerator) + "/" + std::to_string(denominator);
      const std::string many = words99(numerator);
      alone.emplace_back(written, fractionFields(many, denominatorWords(numerator, denominator)));
      // "three and a half", "two and three quarters"
      const std::string denominatorSaid = denominatorWords(numerator, denominator);
      afterWhole.emplace_back(written,
                              fractionFields(numeratorAfterWhole(numerator, denominatorSaid), denominatorSaid));
    }
  }
  Rewrites glyphsAlone, glyphsAfterWhole;
  // Each glyph carries its numerator and denominator as numbers, so its words come from the same
  // helpers as the slashed form and "¾" sounds like "3/4".
  const std::vector<std::pair<std::string, std::pair<int, int>>> glyphs = {
      {"½", {1, 2}}, {"⅓", {1, 3}}, {"⅔", {2, 3}}, {"¼", {1, 4}}, {"¾", {3, 4}}, {"⅕", {1, 5}},
      {"⅖", {2, 5}}, {"⅗", {3, 5}}, {"⅘", {4, 5}}, {"⅙", {1, 6}}, {"⅚", {5, 6}}, {"⅐", {1, 7}},
      {"⅛", {1, 8}}, {"⅜", {3, 8}}, {"⅝", {5, 8}}, {"⅞", {7, 8}}, {"⅑", {1, 9}}, {"⅒", {1, 10}}};
  for (const auto& [glyph, value] : glyphs) {
    const auto [numerator, denominator] = value;
    glyphsAlone.emplace_back(glyph, fractionFields(words99(numerator), denominatorWords(numerator, denominator)));
    const std::string denominatorSaid = denominatorWords(numerator, denominator);
    glyphsAfterWhole.emplace_back(glyph,
                                  fractionFields(numeratorAfterWhole(numerator, denominatorSaid), denominatorSaid));
  }
  // The whole part is at least 1, so "0 1/2" is not taken as a mixed number.
  const Fst whole = field("integer_part", positiveCardinal());
  // A slashed fraction needs a space after the whole number, since "31/2" could not be told from
  // 31 over 2. A glyph follows directly, as in "3½".
  return tokenClass("fraction", unionOf({stringMap(alone), stringMap(glyphsAlone),
                                         seq({whole, erase(accept(" ")), stringMap(afterWhole)}),
                                         seq({whole, stringMap(glyphsAfterWhole)})}));
}

// Takes no minus sign, so in a range the dash can only be the separator. Years and digits with
// leading zeros are accepted here, unlike in nonYearNumber. Money ranges use it for their first
// amount.
Fst unsignedNumberTagged() {
  return unionOf({tagged(tokenClass("cardinal", field("integer", cardinalWords()))), tagged(unsignedDecimal())});
}

Fst rangeDash() { return unionOf({remove("-"), remove("–")}); }

// Yields separate tokens, with the dash dropped and a name token put in its place: "10-20" becomes
// ten, "to", twenty. The caller decides which numbers may stand on either side.
Fst range(const Fst& fromTagged, const Fst& toTagged, float cost) {
  return tokens({fromTagged, rangeDash(), tagged(name(insert("to"))), toTagged}, cost);
}

Fst numberTokens() {
  // Only the first number is kept from looking like a year: "1990-1995" gets no reading from this
  // range, but "500-2000" does, with the second number read as a cardinal.
  const Fst fromNumber =
      unionOf({tagged(tokenClass("cardinal", field("integer", nonYearNumber()))), tagged(unsignedDecimal())});
  // "#1": number one.
  const Fst numberSign =
      tokens({tagged(name(cross("#", "number"))), tagged(tokenClass("cardinal", field("integer", positiveCardinal())))},
             kClassCost);
  // The alternatives share one cost, so none of them is preferred here by its weight. A new form
  // that overlaps an existing one would need a cost of its own to win.
  return unionOf({token(cardinalClass(), kClassCost), token(ordinalClass(), kClassCost),
                  token(decimalClass(), kClassCost), token(fractionClass(), kClassCost), numberSign,
                  range(fromNumber, unsignedNumberTagged(), kClassCost)});
}

}  // namespace text_processing::grammars::english
