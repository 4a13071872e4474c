#pragma once
// English number words and calendar facts, as plain strings: the grammars build
// their rewrite tables from these.
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "text_processing/grammars/shared/NumberSystem.hpp"

namespace text_processing::grammars::english {

// 0 to 99: "zero", "seventeen", "forty two".
std::string words99(int n);
// Years 1000 to 2099 as they are said: nineteen ninety nine, nineteen oh five,
// nineteen hundred, two thousand, two thousand and five, twenty ten.
std::string yearWords(int year);
// The ordinal of a cardinal's words: "twenty one" -> "twenty first".
std::string ordinalOf(const std::string& cardinal);
// The suffix written after n: "st", "nd", "rd" or "th".
std::string ordinalSuffix(int n);
// The words with their last word in the plural: "nineteen ninety" -> "nineteen
// nineties", "two thousand" -> "two thousands".
std::string pluralOf(const std::string& words);
// 1 to 3999 in Roman numerals: "XIV".
std::string romanNumeral(int n);

struct Month {
  const char* name;          // "January"
  const char* abbreviation;  // "Jan", empty where there is none
  const char* spoken;        // "january"
};
extern const std::array<Month, 12> kMonths;

}  // namespace text_processing::grammars::english
