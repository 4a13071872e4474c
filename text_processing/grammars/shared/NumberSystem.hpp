#pragma once
// Whole numbers read from their digits, for languages that say a number group of
// digits by group of digits, each group with its scale word: "zwei Millionen
// dreihunderttausend", "दस लाख पाँच हज़ार".
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text_processing/grammars/shared/DigitGroups.hpp"
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

// What a number agrees with: nothing when counting ("eins", "uno"), or the gender of
// the noun after it ("ein"/"eine", "un"/"una").
enum class Agreement { counting, masculine, feminine };

struct NumberSystem {
  // Digits per group, from the right: {3, 3, 3, 3, 3} up to the trillions; {3, 2, 2, 2,
  // 2, 2, 2} for hundreds, thousands, lakhs, crores, arabs, kharabs and neels.
  std::vector<int> groupSizes;
  // What the language writes between groups, besides nothing: "." or ",". Groups that
  // are all of three digits may also be parted by spaces (`groupingSpace`).
  std::vector<std::string> separators;
  // The words of `value` (1 up to the group's largest) in group `group` (0 the units)
  // with the group's scale word. A space at the end is written only where more words
  // follow: "zwei Millionen " before "dreihunderttausend".
  std::function<std::string(int value, std::size_t group, Agreement agreement)> groupWords;
  // "0" to "9" read one by one.
  std::vector<std::string> digits;
  // Where a group is said otherwise after a non-zero group above it: the words of
  // `value` (0 too) in `group` then, or nothing where they are as `groupWords` says.
  // Spanish says the millions of "mil millones" once, after both groups: "dos mil
  // millones", "mil un millones".
  std::function<std::optional<std::string>(int value, std::size_t group, Agreement agreement)> afterNonZeroGroup{};
  // The numbers whose groups of three a plain space parts.
  PlainSpaceGroups plainSpaceGroups = PlainSpaceGroups::fromFourDigits;
};

// n in zero-padded decimal digits: padded(5, 2) is "05".
std::string padded(int n, std::size_t width);

// Whole numbers from 1 up to the largest the groups hold, written without separators
// or with one between every two groups, read into words.
Fst positiveNumber(const NumberSystem& numbers, Agreement agreement);
// Also 0, and digits with leading zeros read one by one ("007").
Fst cardinalNumber(const NumberSystem& numbers, Agreement agreement);
// One or more digits read one by one.
Fst digitsOneByOne(const NumberSystem& numbers);
// The words of `value` as `positiveNumber` reads its digits; the zero digit's word
// for 0.
std::string numberWords(const NumberSystem& numbers, long long value, Agreement agreement);

}  // namespace text_processing::grammars
