#pragma once
// The Gregorian calendar, for the grammars that read dates: only dates that exist are
// read as dates.
#include <functional>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

bool isLeapYear(int year);
// The days of `month` (1 to 12); February has 29.
int daysIn(int month);

// Four digits that name a leap year ("2024", "2000", but not "1900").
Fst leapYearDigits();

// The dates written in digits that exist, as an acceptor: a year of four digits, and a
// month and a day of one or two ("3", "03") with `between` between them, put in their
// written order by `written(year, monthAndDay)`. The 29th of February takes a leap year.
Fst existingDates(const std::function<Fst(const Fst& year, const Fst& monthAndDay)>& written, const Fst& between);

}  // namespace text_processing::grammars
