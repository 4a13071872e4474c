/*
 * Builds finite-state grammars that read long digit strings in groups of four digits, with a unit
 * after each group. The caller's `MyriadNumbers` supplies the words; the code here decides which
 * group stands where and what may follow it. `myriadNumber` joins a leading group to the tails
 * that `Tails` builds, and separated forms are first composed down to bare digits, so one reading
 * serves both. Digits too many for the units are read one by one instead.
 */
#include "text_processing/grammars/shared/MyriadNumbers.hpp"

#include <map>
#include <utility>

#include "text_processing/grammars/shared/DigitGroups.hpp"

namespace text_processing::grammars {

namespace {

// A group with its unit.
Fst groupReading(const MyriadNumbers& numbers, std::size_t place, bool first, bool afterZeros) {
  return optimize(seq({numbers.group(place, first, afterZeros), insert(numbers.units[place])}));
}

// The `places` groups below a written one.
class Tails {
 public:
  explicit Tails(const MyriadNumbers& numbers) : numbers_(numbers) {}

  // Builds each tail once per pair of place count and `afterZeros`, since tails of different
  // lengths share their lower parts. The returned reference stays valid during the recursion
  // because inserting into a `std::map` moves no element.
  const Fst& below(std::size_t places, bool afterZeros) {
    const auto key = std::make_pair(places, afterZeros);
    if (auto found = built_.find(key); found != built_.end()) return found->second;
    Fst tail = accept("");
    if (places > 0) {
      const std::size_t place = places - 1;
      // A group of 0000 writes neither words nor unit, but tells the next group that zeros were
      // passed. In 100000005 the groups are 1, 0000 and 0005, so the last is built with
      // `afterZeros` true.
      tail = unionOf({seq({remove("0000"), below(place, true)}),
                      seq({groupReading(numbers_, place, false, afterZeros), below(place, false)})});
    }
    return built_.emplace(key, optimize(tail)).first->second;
  }

 private:
  const MyriadNumbers& numbers_;
  std::map<std::pair<std::size_t, bool>, Fst> built_;
};

}  // namespace

Fst groupedDigits() {
  // Where commas and spaces could each group some of the digits ("100,313 303"), the
  // commas do: a space after a comma's group groups nothing.
  constexpr float kGroupedBySpaces = 0.01f;
  return unionOf({digitGroups(remove(",")), weighted(digitGroups(erase(groupingSpace())), kGroupedBySpaces),
                  digitGroups(remove("."), 2)});
}

Fst decimalAfterPointGroups(const Fst& whole, const Fst& fraction) {
  const Fst digit = byteRange('0', '9');
  // One, two, or at least four digits.
  const Fst notThree = unionOf({seq({digit, optional(digit)}), seq({digit, digit, digit, plus(digit)})});
  return seq({compose(digitGroups(remove("."), 2), whole), compose(seq({accept("."), notThree}), fraction)});
}

Fst myriadNumber(const MyriadNumbers& numbers) {
  Tails tails(numbers);
  std::vector<Fst> lengths = {cross("0", numbers.digits[0])};
  // The leading group's place fixes how many full groups follow: 123456789 starts at place 2 with
  // 1, then reads 2345 and 6789.
  for (std::size_t place = 0; place < numbers.units.size(); ++place)
    lengths.push_back(seq({groupReading(numbers, place, true, false), tails.below(place, false)}));
  const Fst number = optimize(unionOf(lengths));
  return unionOf({number, compose(groupedDigits(), number)});
}

Fst withoutPoints(const Fst& number) { return compose(star(byteRange(1, 244, ".")), number); }

namespace {

Fst oneDigit(const MyriadNumbers& numbers) {
  Rewrites rewrites;
  for (int digit = 0; digit <= 9; ++digit) rewrites.emplace_back(std::to_string(digit), numbers.digits[digit]);
  return stringMap(rewrites);
}

}  // namespace

Fst myriadDigits(const MyriadNumbers& numbers) { return plus(oneDigit(numbers)); }

Fst myriadDigits(const MyriadNumbers& numbers, int count) {
  return seq(std::vector<Fst>(static_cast<std::size_t>(count), oneDigit(numbers)));
}

Fst digitsPastTheUnits(const MyriadNumbers& numbers) {
  // Four units cover 16 digits, so this starts at 17; the count is fixed here and must change with
  // the number of units.
  const Fst longRun = seq({myriadDigits(numbers, 17), star(oneDigit(numbers))});
  return optimize(unionOf({longRun, compose(groupedDigits(), longRun)}));
}

Fst digitWithUnit(const MyriadNumbers& numbers, const std::string& unit, int lowest) {
  Rewrites words;
  for (int digit = lowest; digit <= 9; ++digit) words.emplace_back(std::to_string(digit), numbers.digits[digit] + unit);
  return stringMap(words);
}

Fst valuesRead(const Fst& number, int low, int high, bool twoDigits) {
  std::vector<Fst> values;
  for (int value = low; value <= high; ++value) {
    const std::string digits = std::to_string(value);
    if (value >= 10 || !twoDigits) values.push_back(accept(digits));
    // The leading zero is dropped before `number` reads the value, so 05 reaches it as 5.
    if (value < 10) values.push_back(cross("0" + digits, digits));
  }
  return optimize(compose(unionOf(values), number));
}

Fst groupByPattern(bool first, const std::function<std::string(int position, unsigned pattern)>& before,
                   const std::function<Fst(int position, unsigned pattern)>& digit) {
  std::vector<Fst> patterns;
  // Pattern 0 is left out because `Tails` handles 0000 itself.
  for (unsigned pattern = 1; pattern < 16; ++pattern) {
    std::vector<Fst> parts;
    for (int position = 3; position >= 0; --position) {
      const bool nonZero = (pattern >> position) & 1U;
      // For a leading 305, pattern 5, position 3 is skipped, while the 0 at position 1 is still
      // read and its `before` words still written.
      if (first && (pattern >> position) == 0) continue;
      parts.push_back(insert(before(position, pattern)));
      parts.push_back(nonZero ? digit(position, pattern) : remove("0"));
    }
    patterns.push_back(seq(parts));
  }
  return optimize(unionOf(patterns));
}

}  // namespace text_processing::grammars
