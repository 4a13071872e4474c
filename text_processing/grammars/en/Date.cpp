// Dates that exist ("Jan 3, 2021", "3 March 2019", "12/25/2023", "2024-02-29"),
// dates that do not ("Feb 30, 2021", kept as written), years, decades ("the 1990s",
// "the '80s") and ranges of years ("1990-2000", "1990-95").
#include <string>
#include <vector>

#include "text_processing/grammars/en/Classes.hpp"
#include "text_processing/grammars/en/Numbers.hpp"
#include "text_processing/grammars/en/Words.hpp"
#include "text_processing/grammars/shared/Calendar.hpp"
#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars::english {

namespace {

// Months grouped by their length; February's 29th needs a leap year.
enum class Months { thirtyOne, thirty, february, all };

bool inGroup(int month, Months group) {
  switch (group) {
    case Months::thirtyOne:
      return daysIn(month) == 31;
    case Months::thirty:
      return daysIn(month) == 30;
    case Months::february:
      return month == 2;
    case Months::all:
      return true;
  }
  return false;
}

// Month names and abbreviations as written, each with its spoken name.
Rewrites monthNames(Months group) {
  Rewrites names;
  for (int m = 1; m <= 12; ++m) {
    if (!inGroup(m, group)) continue;
    const Month& month = kMonths[static_cast<std::size_t>(m - 1)];
    names.emplace_back(month.name, month.spoken);
    if (*month.abbreviation) {
      names.emplace_back(month.abbreviation, month.spoken);
      names.emplace_back(std::string(month.abbreviation) + ".", month.spoken);
    }
    if (m == 9) {
      names.emplace_back("Sept", month.spoken);
      names.emplace_back("Sept.", month.spoken);
    }
  }
  return names;
}

Fst namedMonth(Months group) { return field("month", stringMap(monthNames(group))); }

Fst numberedMonth(Months group) {
  Rewrites numbers;
  for (int m = 1; m <= 12; ++m) {
    if (!inGroup(m, group)) continue;
    const char* spoken = kMonths[static_cast<std::size_t>(m - 1)].spoken;
    numbers.emplace_back(std::to_string(m), spoken);
    if (m < 10) numbers.emplace_back(padded(m, 2), spoken);
  }
  return field("month", stringMap(numbers));
}

// Days `low` to `high`, written "3" or "3rd" (named months) or "3" or "03" (numbers).
Fst day(int low, int high, bool numeric) {
  Rewrites days;
  for (int d = low; d <= high; ++d) {
    const std::string spoken = ordinalOf(words99(d));
    days.emplace_back(std::to_string(d), spoken);
    days.emplace_back(numeric ? padded(d, 2) : std::to_string(d) + ordinalSuffix(d), spoken);
  }
  return field("day", stringMap(days));
}

// Years from 1000 to 2099, all of them or only leap years.
Rewrites years(bool leapOnly) {
  Rewrites written;
  for (int year = 1000; year < 2100; ++year) {
    if (!leapOnly || isLeapYear(year)) written.emplace_back(std::to_string(year), yearWords(year));
  }
  return written;
}

Fst yearField(bool leapOnly) {
  static const Fst all = field("year", yearReading());
  static const Fst leap = field("year", stringMap(years(true)));
  return leapOnly ? leap : all;
}

// A day with its month, in the order `dayAndMonth` puts them, for every month: the
// dates that need no leap year, and February 29th.
struct DayMonth {
  Fst anyYear, leapYear;
};
template <typename Join>
DayMonth daysOfMonths(bool numeric, Join join) {
  const auto month = [&](Months group) { return numeric ? numberedMonth(group) : namedMonth(group); };
  return {
      unionOf({join(month(Months::thirtyOne), day(1, 31, numeric)), join(month(Months::thirty), day(1, 30, numeric)),
               join(month(Months::february), day(1, 28, numeric))}),
      join(month(Months::february), day(29, 29, numeric))};
}

// The text as written, for dates that do not exist.
Fst written(const Rewrites& rewrites) {
  std::vector<Fst> alternatives;
  for (const auto& [text, spoken] : rewrites) alternatives.push_back(accept(text));
  return unionOf(alternatives);
}

Fst invalidDates() {
  const Fst space = plus(anyOf(kWhitespace));
  const auto daysWritten = [](std::initializer_list<int> days) {
    Rewrites forms;
    for (const int d : days) {
      forms.emplace_back(std::to_string(d), "");
      forms.emplace_back(std::to_string(d) + ordinalSuffix(d), "");
    }
    return written(forms);
  };
  Rewrites commonYears;
  for (int year = 1000; year < 2100; ++year) {
    if (!isLeapYear(year)) commonYears.emplace_back(std::to_string(year), "");
  }
  const Fst anyYear = written(years(false)), commonYear = written(commonYears);
  const auto yearAfter = [&](const Fst& year) { return seq({optional(accept(",")), space, year}); };
  const Fst thirty = written(monthNames(Months::thirty)), february = written(monthNames(Months::february));
  const Fst noSuchDay =
      unionOf({seq({thirty, space, daysWritten({31})}), seq({february, space, daysWritten({30, 31})}),
               seq({daysWritten({31}), space, thirty}), seq({daysWritten({30, 31}), space, february})});
  const Fst notInACommonYear = unionOf({seq({february, space, daysWritten({29}), yearAfter(commonYear)}),
                                        seq({daysWritten({29}), space, february, yearAfter(commonYear)})});
  return name(unionOf({seq({noSuchDay, optional(yearAfter(anyYear))}), notInACommonYear}));
}

// "1990-95": the later year's last two digits, greater than the earlier's.
Fst laterInTheSameCentury() {
  std::vector<Fst> pairs;
  for (int earlier = 0; earlier < 99; ++earlier) {
    std::vector<Fst> later;
    for (int year = earlier + 1; year < 100; ++year) later.push_back(accept(padded(year, 2)));
    pairs.push_back(seq({accept(padded(earlier, 2)), unionOf({accept("-"), accept("–")}), unionOf(later)}));
  }
  return seq({anyOf("12"), digit(), optimize(unionOf(pairs))});
}

}  // namespace

Fst dateClass() {
  const Fst comma = optional(remove(","));
  const auto yearAfter = [&](bool leapOnly) { return optional(seq({comma, someSpace(), yearField(leapOnly)})); };
  const auto monthThenDay = [](const Fst& month, const Fst& d) { return seq({month, someSpace(), d}); };
  const auto dayThenMonth = [](const Fst& month, const Fst& d) { return seq({d, someSpace(), month}); };
  const auto numericMonthDay = [](const Fst& month, const Fst& d) { return seq({month, remove("/"), d}); };
  const auto isoMonthDay = [](const Fst& month, const Fst& d) { return seq({month, remove("-"), d}); };

  const DayMonth monthFirst = daysOfMonths(false, monthThenDay);
  const DayMonth dayFirst = daysOfMonths(false, dayThenMonth);
  const DayMonth numeric = daysOfMonths(true, numericMonthDay);
  const DayMonth iso = daysOfMonths(true, isoMonthDay);
  return tokenClass(
      "date",
      unionOf({seq({unionOf({seq({monthFirst.anyYear, yearAfter(false)}), seq({monthFirst.leapYear, yearAfter(true)}),
                             seq({dayFirst.anyYear, yearAfter(false)}), seq({dayFirst.leapYear, yearAfter(true)}),
                             seq({namedMonth(Months::all), someSpace(), yearField(false)}),
                             seq({numeric.anyYear, remove("/"), yearField(false)}),
                             seq({numeric.leapYear, remove("/"), yearField(true)})}),
                    preserveOrder()}),
               // Year first, as ISO 8601 writes it; the verbalizer reads month, day and
               // year, so the driver finds that order among the field orders.
               seq({yearField(false), remove("-"), iso.anyYear}), seq({yearField(true), remove("-"), iso.leapYear})}));
}

Fst yearClass() { return tokenClass("date", yearField(false)); }

Fst decadeClass() {
  Rewrites decades;
  for (int year = 1000; year < 2100; year += 10) {
    for (const char* ending : {"s", "'s"})
      decades.emplace_back(std::to_string(year) + ending, pluralOf(yearWords(year)));
  }
  for (int tens = 10; tens < 100; tens += 10) {
    for (const char* ending : {"s", "'s"}) decades.emplace_back(std::to_string(tens) + ending, pluralOf(words99(tens)));
  }
  return tokenClass("date", field("year", stringMap(decades)));
}

Fst dateTokens() {
  // "'80s": cheaper than the apostrophe split off as a mark and "80s" read alone.
  Rewrites shortDecades;
  for (int tens = 10; tens < 100; tens += 10) {
    for (const char* apostrophe : {"'", "’"}) {
      shortDecades.emplace_back(apostrophe + std::to_string(tens) + "s", pluralOf(words99(tens)));
    }
  }
  const Fst apostropheDecade = tokenClass("date", field("year", stringMap(shortDecades)));
  Rewrites laterYears;
  for (int year = 1; year < 100; ++year) {
    laterYears.emplace_back(padded(year, 2), (year < 10 ? "oh " : "") + words99(year));
  }
  const Fst shortRange =
      compose(laterInTheSameCentury(),
              range(tagged(yearClass()), tagged(tokenClass("date", field("year", stringMap(laterYears)))), kClassCost));
  return unionOf({token(dateClass(), kClassCost), token(decadeClass(), kClassCost),
                  token(apostropheDecade, kClassCost + kPunctuationCost - 0.1f),
                  range(tagged(yearClass()), tagged(yearClass()), kClassCost), shortRange,
                  // Cheaper than the part of it that exists read as a date ("Feb 29" of
                  // "Feb 29, 2021") with the rest apart.
                  token(invalidDates(), kClassCost)});
}

}  // namespace text_processing::grammars::english
