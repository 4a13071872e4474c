/*
 * Supplies the plain string side of the English grammars: numbers, years, ordinals, plurals and
 * Roman numerals as ordinary C++ strings, with no transducers involved. The grammar builders call
 * these functions in loops to fill their rewrite tables. Ordinals and plurals are made from words
 * already spelled out, by changing the last word and keeping what stands before it.
 */
#include "text_processing/grammars/en/Words.hpp"

namespace text_processing::grammars::english {

namespace {

constexpr std::array<const char*, 20> kUnitWords = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries are placeholders that are not read, since words99 answers everything below
// 20 from kUnitWords.
constexpr std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

// Splits "nineteen ninety" into "nineteen " and "ninety".
std::pair<std::string, std::string> headAndLastWord(const std::string& words) {
  // The head keeps its trailing space, so callers can append a changed last word directly. A
  // single word comes back with an empty head.
  const std::size_t space = words.rfind(' ');
  if (space == std::string::npos) return {"", words};
  return {words.substr(0, space + 1), words.substr(space + 1)};
}

}  // namespace

// In calendar order, so month n is at index n - 1.
const std::array<Month, 12> kMonths = {{{"January", "Jan", "january"},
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

// Valid only for 0 to 99, as n indexes the tables unchecked. 42 takes "forty" from 42 / 10 and
// "two" from 42 % 10; 40 stops after the tens and gets no "zero".
std::string words99(int n) {
  if (n < 20) return kUnitWords[static_cast<std::size_t>(n)];
  std::string words = kTens[static_cast<std::size_t>(n / 10)];
  if (n % 10) words += std::string(" ") + kUnitWords[static_cast<std::size_t>(n % 10)];
  return words;
}

std::string yearWords(int year) {
  const int high = year / 100, low = year % 100;
  // The order of the tests matters. 2005 must be caught here, or it would become "twenty oh five",
  // and 2000 on the next line, or it would become "twenty hundred". From 2010 on, years fall
  // through to the pairs: "twenty ten".
  if (year > 2000 && year < 2010) return "two thousand and " + words99(low);
  if (year % 1000 == 0) return words99(year / 1000) + " thousand";
  if (low == 0) return words99(high) + " hundred";
  // 1905 is "nineteen oh five"; without the "oh" it would sound like "nineteen five".
  if (low < 10) return words99(high) + " oh " + words99(low);
  return words99(high) + " " + words99(low);
}

// Changes only the last word, so "twenty one" becomes "twenty first". The words must not be empty
// or end in a space, because the last letter is read below.
std::string ordinalOf(const std::string& cardinal) {
  const auto [head, last] = headAndLastWord(cardinal);
  // Words that adding "th" would misspell, such as "eightth" or "nineth", or that change
  // altogether. They are compared whole, before the general endings.
  static const Rewrites kIrregular = {{"one", "first"},    {"two", "second"}, {"three", "third"},   {"five", "fifth"},
                                      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  for (const auto& [word, ordinal] : kIrregular) {
    if (last == word) return head + ordinal;
  }
  // "twenty" loses its "y" and becomes "twentieth".
  if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ieth";
  return head + last + "th";
}

std::string ordinalSuffix(int n) {
  // Tested before the last digit, because 11, 12 and 13 take "th" despite ending in 1, 2 and 3.
  // The remainder by 100 extends this to 111 or 212.
  if (n % 100 >= 11 && n % 100 <= 13) return "th";
  if (n % 10 == 1) return "st";
  if (n % 10 == 2) return "nd";
  if (n % 10 == 3) return "rd";
  return "th";
}

// Only the last word takes the plural: "nineteen ninety" gives "nineteen nineties" and "six" gives
// "sixes". As in ordinalOf, the last word must not be empty.
std::string pluralOf(const std::string& words) {
  const auto [head, last] = headAndLastWord(words);
  if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ies";
  if (last.back() == 'x') return head + last + "es";
  return head + last + "s";
}

std::string romanNumeral(int n) {
  // Must stay in descending order with the subtractive pairs in place, because the loop below
  // takes the largest value that still fits. With 4 missing, 4 would come out as "IIII".
  static const std::array<std::pair<int, const char*>, 13> kValues = {{{1000, "M"},
                                                                       {900, "CM"},
                                                                       {500, "D"},
                                                                       {400, "CD"},
                                                                       {100, "C"},
                                                                       {90, "XC"},
                                                                       {50, "L"},
                                                                       {40, "XL"},
                                                                       {10, "X"},
                                                                       {9, "IX"},
                                                                       {5, "V"},
                                                                       {4, "IV"},
                                                                       {1, "I"}}};
  std::string numeral;
  for (const auto& [value, letters] : kValues) {
    // 14 takes "X", leaving 4, then "IV", leaving 0. Zero or a negative number skips every step
    // and gives an empty string.
    for (; n >= value; n -= value) numeral += letters;
  }
  return numeral;
}

}  // namespace text_processing::grammars::english
