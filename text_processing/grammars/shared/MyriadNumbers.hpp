#pragma once
// Whole numbers read group of four digits by group of four digits, each group with
// its unit (万, 亿 or 億, 兆), as Mandarin and Japanese say them.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

struct MyriadNumbers {
  // Reads the four digits of a group with a value of 1 to 9999 and writes their words,
  // without the group's unit. `place` counts groups from the lowest (0); `first` is set
  // for the number's leading group, which is written without leading zeros;
  // `afterZeros` when a group of 0000 was passed over since the last group written.
  std::function<Fst(std::size_t place, bool first, bool afterZeros)> group;
  // The groups' units from the lowest: "", "万", "亿", "兆".
  std::vector<std::string> units;
  // "0" to "9" read one by one; the first is also the reading of the number 0.
  std::vector<std::string> digits;
};

// Positions in a group of four digits: 3 the thousands, 2 the hundreds, 1 the tens, 0
// the ones. A group's pattern has bit p set where the digit in position p is not 0.
// For every pattern, a group reader made of: the words `before(position, pattern)`
// said before a position, then `digit(position, pattern)` reading a digit 1 to 9 there,
// or nothing said for a 0. A `first` group is written from its highest digit that is
// not 0.
Fst groupByPattern(bool first, const std::function<std::string(int position, unsigned pattern)>& before,
                   const std::function<Fst(int position, unsigned pattern)>& digit);

// Digits in groups of three after a head of one to three, the groups after commas or
// spaces ("12,345", "12 345") or after two or more points ("1.000.000"; a single point
// is a decimal point), one kind in a number ("1,234 567" is two): reads them and writes
// the digits alone.
Fst groupedDigits();
// A decimal whose whole part is grouped by two or more points ("1.000.000.5",
// "998.521.290.467.891.604.5"), a form of no one number, read whole: the whole part's
// digits as `whole` reads them (one by one), then the last point and the digits after it
// as `fraction` reads them, where they are not three (which would be a group of the whole
// part).
Fst decimalAfterPointGroups(const Fst& whole, const Fst& fraction);
// Whole numbers from 0 up to the largest the units name, written without leading zeros,
// plain or in groups of three digits (`groupedDigits`).
Fst myriadNumber(const MyriadNumbers& numbers);
// What `number` reads without a point: the whole part of a decimal, whose digits are
// grouped with commas only ("1.000.000" is no decimal).
Fst withoutPoints(const Fst& number);
// One or more digits read one by one.
Fst myriadDigits(const MyriadNumbers& numbers);
// A digit `lowest` to 9 read as its word followed by `unit` ("3" as 三百).
Fst digitWithUnit(const MyriadNumbers& numbers, const std::string& unit, int lowest = 1);
// Exactly `count` digits read one by one.
Fst myriadDigits(const MyriadNumbers& numbers, int count);
// More digits than the units name (seventeen or more), plain or in groups of three
// (`groupedDigits`), read one by one.
Fst digitsPastTheUnits(const MyriadNumbers& numbers);
// The values `low` to `high` that `number` reads, written plainly or, below 10, with
// one leading zero (05); with `twoDigits` only in two digits (00 to 59).
Fst valuesRead(const Fst& number, int low, int high, bool twoDigits = false);

}  // namespace text_processing::grammars
