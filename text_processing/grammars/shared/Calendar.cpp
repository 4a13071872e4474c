/*
 * Builds acceptors for dates written in digits by listing the days of each month and uniting them,
 * so a day that does not exist has no path. The 29th of February is kept apart, because it alone
 * depends on the year.
 */
#include "text_processing/grammars/shared/Calendar.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "text_processing/grammars/shared/NumberSystem.hpp"

namespace text_processing::grammars {

namespace {

// 1 to 12 or 1 to 31 as written: "3" or "03".
Fst writtenNumber(int value) {
  return value < 10 ? unionOf({accept(std::to_string(value)), accept(padded(value, 2))})
                    : accept(std::to_string(value));
}

Fst writtenRange(int low, int high) {
  std::vector<Fst> values;
  for (int value = low; value <= high; ++value) values.push_back(writtenNumber(value));
  return unionOf(values);
}

}  // namespace

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month is not checked: it must be 1 to 12, as 0 would be cast to a huge index.
int daysIn(int month) {
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[static_cast<std::size_t>(month - 1)];
}

Fst leapYearDigits() {
  // A multiple of 4 in its last two digits but for 00, or 00 after a multiple of 4.
  std::vector<Fst> multiples;
  for (int value = 4; value < 100; value += 4) multiples.push_back(accept(padded(value, 2)));
  const Fst multipleOfFour = unionOf(multiples);
  // The second branch is the century rule: "2000" passes since 20 is a multiple of 4, "1900" fails
  // since 19 is not, and "0000" passes through the added "00".
  return optimize(unionOf({seq({asciiDigit(), asciiDigit(), multipleOfFour}),
                           seq({unionOf({multipleOfFour, accept("00")}), accept("00")})}));
}

Fst existingDates(const std::function<Fst(const Fst& year, const Fst& monthAndDay)>& written, const Fst& between) {
  std::vector<Fst> anyYear;
  // February stops at 28 here although `daysIn` gives 29; otherwise "02-29" would be accepted with
  // any year.
  for (int month = 1; month <= 12; ++month)
    anyYear.push_back(seq({writtenRange(month, month), between, writtenRange(1, month == 2 ? 28 : daysIn(month))}));
  const Fst february29 = seq({writtenRange(2, 2), between, writtenRange(29, 29)});
  // `written` is called once for each pairing of years and days, which keeps the 29th of February
  // from meeting a common year.
  return optimize(unionOf({written(seq({asciiDigit(), asciiDigit(), asciiDigit(), asciiDigit()}), unionOf(anyYear)),
                           written(leapYearDigits(), february29)}));
}

}  // namespace text_processing::grammars
