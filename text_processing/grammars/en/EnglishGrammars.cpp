/*
 * Builds the three English grammars as finite-state transducers. Plain C++ helpers spell out
 * numbers, years and ordinals; the builders load those strings into maps and join them into one
 * tagged reading per class. classify weighs these readings against plain words and split-off
 * marks, so the cheapest path through the text decides the tokens. verbalize then reads a single
 * token, finding its parts by the class and field names classify wrote, so the two must agree on
 * every name. postProcess works on the resulting text and needs no tags.
 */
#include "text_processing/grammars/en/EnglishGrammars.hpp"

#include <array>
#include <string>

#include "text_processing/grammars/shared/LanguageGrammars.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

using Rewrites = std::vector<std::pair<std::string, std::string>>;

// Token costs: any class beats reading the same text as plain words, and a
// punctuation mark split off a word is cheaper than leaving it on. Two tokens cost
// more than one class covering both ("Jan 3, 2021" is one date).
constexpr float kClassCost = 1.0f;
// Counting these costs alone, "Jan 3, 2021" is 1.0 as one date, but 1.0 - 0.5 + 1.0 = 1.5 as "Jan
// 3", a comma and "2021".
constexpr float kWordCost = 100.0f;
constexpr float kPunctuationCost = -0.5f;
// The post-processor prefers deleting a space inside brackets to keeping it.
constexpr float kSpaceDeletionCost = -1.0f;

constexpr std::array<const char*, 20> kUnits = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. The first two entries only hold places: numbers below 20 come from
// kUnits, and the loops over this table start at 2.
constexpr std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

// Takes 0 to 19 only, as n is used directly as the index.
const char* unit(int n) { return kUnits[static_cast<std::size_t>(n)]; }

// Takes 0 to 99: 42 gives "forty two", 40 "forty" and 0 "zero". The space between the words
// matters, because ordinalOf looks for it to find the last word.
std::string words99(int n) {
  if (n < 20) return unit(n);
  std::string words = kTens[static_cast<std::size_t>(n / 10)];
  if (n % 10) words += std::string(" ") + unit(n % 10);
  return words;
}

// Years 1000 to 2099 as they are said: nineteen ninety nine, nineteen oh five,
// nineteen hundred, two thousand, two thousand and five, twenty ten.
std::string yearWords(int year) {
  const int high = year / 100, low = year % 100;
  // The order of the tests matters. 2005 must be caught here or it would become "twenty oh five",
  // and 2000 must meet the thousand test before the hundred test or it would become "twenty
  // hundred". 2010 passes them all and gives "twenty ten".
  if (year > 2000 && year < 2010) return "two thousand and " + words99(low);
  if (year % 1000 == 0) return words99(year / 1000) + " thousand";
  if (low == 0) return words99(high) + " hundred";
  if (low < 10) return words99(high) + " oh " + words99(low);
  return words99(high) + " " + words99(low);
}

// Changes only the last word: "twenty one" splits into "twenty " and "one" and gives "twenty
// first". The cardinal must not be empty, since its last character is read below.
std::string ordinalOf(const std::string& cardinal) {
  const std::size_t space = cardinal.rfind(' ');
  const std::string head = space == std::string::npos ? "" : cardinal.substr(0, space + 1);
  const std::string last = space == std::string::npos ? cardinal : cardinal.substr(space + 1);
  static const Rewrites kIrregular = {{"one", "first"},    {"two", "second"}, {"three", "third"},   {"five", "fifth"},
                                      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  for (const auto& [word, ordinal] : kIrregular) {
    if (last == word) return head + ordinal;
  }
  // "forty" loses its y and gives "fortieth"; words that are neither irregular nor end in y just
  // take "th".
  if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ieth";
  return head + last + "th";
}

std::string ordinalSuffix(int n) {
  // Tested before the last digit, so that 11 and 112 take "th" while 21 and 102 go on to "st" and
  // "nd".
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  if (n % 10 == 1) return "st";
  if (n % 10 == 2) return "nd";
  if (n % 10 == 3) return "rd";
  return "th";
}

std::string padded(int n, std::size_t width) {
  const std::string digits = std::to_string(n);
  // The comparison keeps the unsigned subtraction from wrapping when the number is already wider
  // than asked; such a number comes back whole.
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

Fst digit() { return byteRange('0', '9'); }
Fst digitOrComma() { return unionOf({digit(), accept(",")}); }

// Numbers ----------------------------------------------------------------------

Fst unitWord() {
  // Zero is left out, so callers must treat a 0 digit themselves: tensAndUnits drops it in "40"
  // instead of saying "forty zero".
  Rewrites rewrites;
  for (int d = 1; d < 10; ++d) rewrites.emplace_back(std::to_string(d), unit(d));
  return stringMap(rewrites);
}

// Two digits from 10 to 99 without a leading zero, said digit by digit where the
// words allow it: "4" "2" is "forty" then "two".
Fst tensAndUnits() {
  Rewrites teens;
  for (int n = 10; n < 20; ++n) teens.emplace_back(std::to_string(n), unit(n));
  std::vector<Fst> forms{stringMap(teens)};
  for (int t = 2; t < 10; ++t) {
    // For "42" the 4 becomes "forty" and the 2 adds " two"; for "40" the 0 is deleted and nothing
    // follows.
    forms.push_back(seq({cross(std::to_string(t), kTens[static_cast<std::size_t>(t)]),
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
  // "00" needs its own branch because twoDigits starts at "01". So "700" ends after "seven
  // hundred", without an "and".
  return seq({unitWord(), insert(" hundred"), unionOf({remove("00"), seq({insert(" and "), twoDigits()})})});
}

Fst numbersBelow1000() { return unionOf({below100(), hundreds()}); }

// A group of three digits after a scale word. "000" says nothing; "005" says
// "and five" in the last group and "five" elsewhere.
Fst group(bool last, const std::string& scale) {
  // Covers "001" to "099". Groups from 100 up go through hundreds, which brings its own "and".
  const Fst smallGroup = seq({remove("0"), insert(last ? " and " : " "), twoDigits()});
  const Fst nonzero = unionOf({smallGroup, seq({insert(" "), hundreds()})});
  // The scale word belongs to the nonzero branch alone, so "1,000,005" gives "one million and
  // five" with no "thousand" in between.
  return unionOf({remove("000"), scale.empty() ? nonzero : seq({nonzero, insert(" " + scale)})});
}

// Whole numbers from 1 to 999,999,999,999, with or without thousands separators.
Fst positiveCardinal() {
  const Fst lead = numbersBelow1000();
  std::vector<Fst> forms{lead};
  // One separator serves a whole number: "1,234,567" and "1234567" are read, "1,234567" is not.
  // The lead group is 1 to 999 without leading zeros, so its scale word can be inserted
  // unconditionally.
  for (const Fst& separator : {remove(","), accept("")}) {
    const Fst last = seq({separator, group(true, "")});
    const Fst thousands = seq({separator, group(false, "thousand")});
    const Fst millions = seq({separator, group(false, "million")});
    forms.push_back(seq({lead, insert(" thousand"), last}));
    forms.push_back(seq({lead, insert(" million"), thousands, last}));
    forms.push_back(seq({lead, insert(" billion"), millions, thousands, last}));
  }
  return optimize(unionOf(forms));
}

Fst digitWord() {
  Rewrites rewrites;
  for (int d = 0; d < 10; ++d) rewrites.emplace_back(std::to_string(d), unit(d));
  return stringMap(rewrites);
}

// Digits read one by one: "07" is "zero seven".
Fst digitByDigit() { return seq({digitWord(), star(seq({insert(" "), digitWord()}))}); }

// A cardinal: zero, a whole number, or digits with leading zeros read one by one.
Fst cardinalWords() {
  // The three branches cannot overlap: positiveCardinal never starts with 0, and the last one
  // needs a digit after the first 0. "007" gives "zero zero seven".
  return unionOf({cross("0", "zero"), positiveCardinal(), seq({cross("0", "zero "), digitByDigit()})});
}

// Rewrites the last word of a cardinal's words into its ordinal.
Fst ordinalizer() {
  Rewrites lastWords;
  for (int n = 0; n < 20; ++n) lastWords.emplace_back(unit(n), ordinalOf(unit(n)));
  for (int n = 2; n < 10; ++n)
    lastWords.emplace_back(kTens[static_cast<std::size_t>(n)], ordinalOf(kTens[static_cast<std::size_t>(n)]));
  // Round numbers end in a scale word, so these need ordinals too: "1,000th" gives "one
  // thousandth".
  for (const char* scale : {"hundred", "thousand", "million", "billion"})
    lastWords.emplace_back(scale, ordinalOf(scale));
  const Fst letters = star(unionOf({byteRange('a', 'z'), accept(" ")}));
  // What comes before the last word must end in a space, so a whole word is replaced and not just
  // its tail.
  return seq({optional(seq({letters, accept(" ")})), stringMap(lastWords)});
}

// "1st", "22nd", "103rd", "1,000th": the suffix must agree with the number.
Fst ordinalWords() {
  // Digits become cardinal words and those become ordinal words. The patterns below only filter
  // the digits by their ending; positiveCardinal still decides whether the number and its commas
  // are well formed.
  const Fst ordinals = compose(positiveCardinal(), ordinalizer());
  const Fst prefix = star(digitOrComma());
  std::vector<Fst> forms;
  for (char last : std::string("123")) {
    // Ends in this digit, but not in 11, 12 or 13.
    const Fst endings =
        unionOf({accept(std::string(1, last)), seq({prefix, byteRange('0', '9', "1"), accept(std::string(1, last))})});
    // "22nd" passes because the digit before the final 2 is not 1; "12nd" fails here and is left
    // to the "th" pattern.
    forms.push_back(seq({compose(endings, ordinals), remove(ordinalSuffix(last - '0'))}));
  }
  // Takes a final 0 or 4 to 9, or 1 to 3 after a 1, as in "111th". "0th" fits the pattern but
  // still fails, since positiveCardinal has no zero.
  const Fst thEndings = unionOf({seq({prefix, anyOf("0456789")}), seq({prefix, accept("1"), anyOf("123")})});
  forms.push_back(seq({compose(thEndings, ordinals), remove("th")}));
  return optimize(unionOf(forms));
}

// A year is exactly four digits without a comma, from 1000 to 2099; a date with another year finds
// no match here.
Fst yearReading() {
  Rewrites rewrites;
  for (int year = 1000; year < 2100; ++year) rewrites.emplace_back(std::to_string(year), yearWords(year));
  return stringMap(rewrites);
}

// Tagged text -----------------------------------------------------------------

Fst negative() { return seq({remove("-"), field("negative", insert("true"))}); }

Fst cardinal() { return tokenClass("cardinal", seq({optional(negative()), field("integer", cardinalWords())})); }

Fst ordinal() { return tokenClass("ordinal", field("integer", ordinalWords())); }

Fst decimal() {
  // The fraction is read digit by digit, so "3.14" holds "three" and "one four". The whole part
  // may be absent, as in ".5".
  const Fst fraction = seq({remove("."), field("fractional_part", digitByDigit())});
  return tokenClass("decimal", seq({optional(negative()), optional(field("integer_part", cardinalWords())), fraction}));
}

// The singular forms serve amounts of exactly 1 and "01"; zero takes the plural major unit.
struct Currency {
  std::string sign, major, majors, minor, minors;
};

// The filter in front of positiveCardinal keeps out a lone 1, so "$1" cannot also be read as "one
// dollars".
Fst money(const Currency& currency) {
  // Whole amounts other than 0 and 1, which take their own words.
  const Fst many =
      compose(unionOf({byteRange('2', '9'), seq({byteRange('1', '9'), plus(digitOrComma())})}), positiveCardinal());
  const Fst major =
      unionOf({seq({field("integer_part", cross("1", "one")), field("currency_maj", insert(currency.major))}),
               seq({field("integer_part", many), field("currency_maj", insert(currency.majors))})});
  // Starts at 2 because "01" takes the singular unit, while "00" is left to the patterns for whole
  // amounts. Cents need two digits, so "$5.5" is not money.
  Rewrites centsWords;
  for (int n = 2; n < 100; ++n) centsWords.emplace_back(padded(n, 2), words99(n));
  const Fst cents =
      unionOf({seq({field("fractional_part", cross("01", "one")), field("currency_min", insert(currency.minor))}),
               seq({field("fractional_part", stringMap(centsWords)), field("currency_min", insert(currency.minors))})});
  const Fst zero = seq({field("integer_part", cross("0", "zero")), field("currency_maj", insert(currency.majors)),
                        optional(remove(".00"))});
  // "$3.05" gives "three dollars five cents" and "$1.00" just "one dollar". "$0.50" drops its "0."
  // and keeps only the cents, while "$0.00" fits the zero form alone.
  const Fst amount = unionOf(
      {seq({major, optional(seq({remove("."), unionOf({remove("00"), cents})}))}), zero, seq({remove("0."), cents})});
  return tokenClass("money", seq({remove(currency.sign), amount, preserveOrder()}));
}

Fst moneyAmounts() {
  return unionOf({money({"$", "dollar", "dollars", "cent", "cents"}), money({"£", "pound", "pounds", "penny", "pence"}),
                  money({"€", "euro", "euros", "cent", "cents"})});
}

Fst time() {
  // A full hour is "three o'clock" on a twelve-hour clock and "fourteen hundred"
  // on the rest of a twenty-four-hour one.
  Rewrites hours12, hoursOther, minutes;
  // 1 to 12 go to the twelve-hour map, 0 and 13 to 23 to the other. Hours below 10 are also
  // entered with a leading zero, so "9" and "09" read alike.
  for (int h = 0; h < 24; ++h) {
    Rewrites& hours = h >= 1 && h <= 12 ? hours12 : hoursOther;
    hours.emplace_back(std::to_string(h), words99(h));
    if (h < 10) hours.emplace_back(padded(h, 2), words99(h));
  }
  // Minute 00 is missing on purpose, since each form below treats it differently: "o'clock",
  // "hundred", or nothing before a suffix.
  for (int m = 1; m < 60; ++m) minutes.emplace_back(padded(m, 2), (m < 10 ? "oh " : "") + words99(m));
  const Fst suffix = unionOf({cross("am", "a m"), cross("a.m.", "a m"), cross("AM", "a m"), cross("A.M.", "a m"),
                              cross("pm", "p m"), cross("p.m.", "p m"), cross("PM", "p m"), cross("P.M.", "p m")});
  const Fst suffixField = seq({spaces(), field("suffix", suffix)});
  const Fst minutesField = field("minutes", stringMap(minutes));
  const Fst twelveHour = seq({field("hours", stringMap(hours12)), remove(":"),
                              unionOf({field("minutes", cross("00", "o'clock")), minutesField})});
  const Fst twentyFourHour = seq({field("hours", stringMap(hoursOther)), remove(":"),
                                  unionOf({field("minutes", cross("00", "hundred")), minutesField})});
  // "3:00 pm" gives "three p m", the zeros unsaid, and "3:05 pm" gives "three oh five p m".
  const Fst meridiem =
      seq({field("hours", stringMap(hours12)), remove(":"), unionOf({remove("00"), minutesField}), suffixField});
  // The suffix is required here; without it a bare "3" would be a time at the same cost as a
  // cardinal.
  const Fst hourOnly = seq({field("hours", stringMap(hours12)), suffixField});
  return tokenClass("time", unionOf({twelveHour, twentyFourHour, meridiem, hourOnly}));
}

Fst date() {
  static const std::array<std::array<const char*, 3>, 12> kMonths = {{{"January", "Jan", "january"},
                                                                      {"February", "Feb", "february"},
                                                                      {"March", "Mar", "march"},
                                                                      {"April", "Apr", "april"},
                                                                      {"May", "", "may"},
                                                                      {"June", "Jun", "june"},
                                                                      {"July", "Jul", "july"},
                                                                      {"August", "Aug", "august"},
                                                                      {"September", "Sep", "september"},
                                                                      {"October", "Oct", "october"},
                                                                      {"November", "Nov", "november"},
                                                                      {"December", "Dec", "december"}}};
  Rewrites monthNames, monthNumbers, days, numericDays;
  for (int m = 1; m <= 12; ++m) {
    const auto& [full, abbreviation, spoken] = kMonths[static_cast<std::size_t>(m - 1)];
    monthNames.emplace_back(full, spoken);
    // Without this test an empty abbreviation would add an empty string and a lone "." as
    // spellings of the month.
    if (*abbreviation) {
      monthNames.emplace_back(abbreviation, spoken);
      monthNames.emplace_back(std::string(abbreviation) + ".", spoken);
    }
    // Both "3" and "03" are entered; from 10 on the two spellings are the same, so the padded one
    // is skipped.
    monthNumbers.emplace_back(std::to_string(m), spoken);
    if (m < 10) monthNumbers.emplace_back(padded(m, 2), spoken);
  }
  monthNames.emplace_back("Sept", "september");
  monthNames.emplace_back("Sept.", "september");
  for (int d = 1; d <= 31; ++d) {
    const std::string spoken = ordinalOf(words99(d));
    days.emplace_back(std::to_string(d), spoken);
    days.emplace_back(std::to_string(d) + ordinalSuffix(d), spoken);
    numericDays.emplace_back(std::to_string(d), spoken);
    if (d < 10) numericDays.emplace_back(padded(d, 2), spoken);
  }
  const Fst month = field("month", stringMap(monthNames));
  const Fst day = field("day", stringMap(days));
  const Fst year = field("year", yearReading());
  // The comma is dropped if present, but the space after it is still required, so "Jan 3, 2021"
  // and "Jan 3 2021" give the same fields.
  const Fst comma = optional(remove(","));
  const Fst monthFirst = seq({month, someSpace(), day, optional(seq({comma, someSpace(), year})), preserveOrder()});
  const Fst dayFirst = seq({day, someSpace(), month, optional(seq({comma, someSpace(), year})), preserveOrder()});
  // Cannot be confused with a month and day, because a day has at most two digits and a year has
  // four.
  const Fst monthYear = seq({month, someSpace(), year, preserveOrder()});
  // The month comes first, so "12/25/2023" is December 25th, and "25/12/2023" does not match. The
  // year is required.
  const Fst numeric = seq({field("month", stringMap(monthNumbers)), remove("/"), field("day", stringMap(numericDays)),
                           remove("/"), year, preserveOrder()});
  // Year first, as ISO 8601 writes it; the verbalizer reads month, day and year, so
  // the driver finds that order among the field orders.
  const Fst iso = seq(
      {year, remove("-"), field("month", stringMap(monthNumbers)), remove("-"), field("day", stringMap(numericDays))});
  return tokenClass("date", unionOf({monthFirst, dayFirst, monthYear, numeric, iso}));
}

// Punctuation split off the start and end of words.
const std::vector<std::string> kLeadingMarks = {"(", "[", "{", "\"", "'", "“", "‘", "¿", "¡"};
// The straight quotes are in both lists, since they look the same at either end of a word.
const std::vector<std::string> kTrailingMarks = {".", ",", "!", "?", ";", ":", ")", "]", "}", "\"", "'", "”", "’", "…"};

// Each mark becomes a token of its own under "name", the field plain words use, so verbalize needs
// no extra branch for marks.
Fst marks(const std::vector<std::string>& list) {
  std::vector<Fst> alternatives;
  for (const auto& mark : list) alternatives.push_back(accept(mark));
  return token(field("name", unionOf(alternatives)), kPunctuationCost);
}

}  // namespace

Fst classify() {
  const Fst classes =
      unionOf({token(cardinal(), kClassCost), token(ordinal(), kClassCost), token(decimal(), kClassCost),
               token(moneyAmounts(), kClassCost), token(time(), kClassCost), token(date(), kClassCost)});
  // Takes any run of bytes up to 244, the highest lead byte in UTF-8, that holds no whitespace.
  // This is the fallback for text no class accepts.
  const Fst word = token(field("name", plus(byteRange(1, 244, kWhitespace))), kWordCost, true);
  // "(5)" becomes three tokens: mark, cardinal, mark. The second form of a chunk covers marks
  // standing alone, which would otherwise cost as much as a word.
  const Fst leading = marks(kLeadingMarks), trailing = marks(kTrailingMarks);
  const Fst chunk =
      unionOf({seq({star(leading), unionOf({classes, word}), star(trailing)}), plus(unionOf({leading, trailing}))});
  return finish(seq({spaces(), chunk, star(seq({someSpace(), chunk})), spaces()}));
}

Fst verbalize() {
  // The space is part of "minus " because the cardinal and decimal patterns put nothing between
  // the sign and the number.
  const Fst negative = textField("negative", cross("true", "minus "));
  const Fst name = textField("name", wordValue());
  const Fst cardinal = spoken("cardinal", seq({optional(negative), textField("integer")}));
  const Fst ordinal = spoken("ordinal", textField("integer"));
  // The space before "point" is tied to the whole part, so ".5" gives "point five" without a stray
  // space in front.
  const Fst decimal =
      spoken("decimal", seq({optional(negative), optional(seq({textField("integer_part"), insert(" ")})),
                             insert("point "), textField("fractional_part")}));
  // Each field is optional because amounts differ in what they carry: "$5" has no fractional part,
  // and "$0.50" has only the cents and their unit.
  const Fst money =
      spoken("money",
             seq({optional(then(" ", textField("integer_part"))), optional(then(" ", textField("currency_maj"))),
                  optional(then(" ", textField("fractional_part"))), optional(then(" ", textField("currency_min")))}));
  const Fst time = spoken("time", seq({textField("hours"), optional(then(" ", textField("minutes"))),
                                       optional(then(" ", textField("suffix")))}));
  // The order of the fields picks the form: month first gives "january third, twenty twenty one",
  // day first "the third of march twenty nineteen". The last form serves a month with a year and
  // no day.
  const Fst date = spoken(
      "date", unionOf({seq({textField("month"), then(" ", textField("day")), optional(then(", ", textField("year")))}),
                       seq({insert("the "), textField("day"), then(" of ", textField("month")),
                            optional(then(" ", textField("year")))}),
                       seq({textField("month"), then(" ", textField("year"))})}));
  // Every class that classify can emit needs a branch here, or its tokens have no reading.
  const Fst body = unionOf({name, cardinal, ordinal, decimal, money, time, date});
  return finish(seq({open("tokens"), body, close()}));
}

Fst postProcess() {
  const Fst deleteSpace = weighted(remove(" "), kSpaceDeletionCost);
  // Only quotes with a distinct opening and closing shape are listed; a straight quote does not
  // show which side its space belongs to.
  const Fst opening = unionOf({accept("("), accept("["), accept("{"), accept("“")});
  const Fst closing = unionOf({accept(")"), accept("]"), accept("}"), accept("”")});
  // The plain byte range accepts spaces as well, so both paths exist for "( a )", and the negative
  // cost selects "(a)". After an opening mark any number of spaces goes; before a closing one, a
  // single space.
  return finish(star(unionOf({byteRange(1, 244), seq({opening, star(deleteSpace)}), seq({deleteSpace, closing})})));
}

}  // namespace text_processing::grammars::english

namespace text_processing::grammars {

// The first two entries depend on each other through the tags, so a class added to one must be
// added to the other.
std::vector<GeneratedGrammar> languageGrammars() {
  return {{"classify", "classify", english::classify()},
          {"verbalize", "verbalize", english::verbalize()},
          {"postprocess", "postProcess", english::postProcess()}};
}

}  // namespace text_processing::grammars
