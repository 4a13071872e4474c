#include "text_processing/grammars/shared/NumberSystem.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace text_processing::grammars {

namespace {

long long power10(int exponent) {
  long long power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// The words of `value` in `group`, after a non-zero group above it or not.
std::string wordsOf(const NumberSystem& numbers, int value, std::size_t group, Agreement agreement, bool afterNonZero) {
  if (afterNonZero && numbers.afterNonZeroGroup) {
    if (auto words = numbers.afterNonZeroGroup(value, group, agreement)) return *words;
  }
  return value == 0 ? std::string() : numbers.groupWords(value, group, agreement);
}

// Whether the group is said otherwise after a non-zero group above it.
bool saidOtherwiseAfterNonZero(const NumberSystem& numbers, std::size_t group, Agreement agreement) {
  if (!numbers.afterNonZeroGroup) return false;
  for (int value = 0; value < power10(numbers.groupSizes[group]); ++value) {
    if (numbers.afterNonZeroGroup(value, group, agreement)) return true;
  }
  return false;
}

// The rewrites of one group: unpadded from 1 where it leads the number, padded from 0
// (which says nothing unless the group above changes that) after another group. A group
// of three digits is its hundreds digit, writing what the words of its hundred all start
// with, then the rest: the rests of different hundreds are mostly the same words, which
// `optimize` then holds once.
Fst groupMap(const NumberSystem& numbers, std::size_t group, Agreement agreement, bool leading, bool afterNonZero) {
  const int size = numbers.groupSizes[group];
  const auto words = [&](int value) { return wordsOf(numbers, value, group, agreement, afterNonZero); };
  const auto written = [&](int value) {
    return leading ? std::to_string(value) : padded(value, static_cast<std::size_t>(size));
  };
  Rewrites small;
  for (int value = leading ? 1 : 0; value < std::min(100, static_cast<int>(power10(size))); ++value)
    small.emplace_back(written(value), words(value));
  std::vector<Fst> parts{stringMapAfterReading(small)};
  for (int hundreds = 1; size == 3 && hundreds < 10; ++hundreds) {
    std::vector<std::string> outputs;
    for (int rest = 0; rest < 100; ++rest) outputs.push_back(words(hundreds * 100 + rest));
    std::size_t common = outputs[0].size();
    for (const auto& output : outputs) {
      common = std::min(common, output.size());
      while (output.compare(0, common, outputs[0], 0, common) != 0) --common;
    }
    Rewrites rests;
    for (int rest = 0; rest < 100; ++rest)
      rests.emplace_back(padded(rest, 2), outputs[static_cast<std::size_t>(rest)].substr(common));
    parts.push_back(
        seq({crossAfterReading(std::to_string(hundreds), outputs[0].substr(0, common)), stringMapAfterReading(rests)}));
  }
  return optimize(unionOf(parts));
}

Fst digitRange(char low, char high) {
  return byteRange(static_cast<unsigned char>(low), static_cast<unsigned char>(high));
}

// Exactly `size` digits that are all zeros, or that are not.
Fst zeroGroup(int size) { return accept(std::string(static_cast<std::size_t>(size), '0')); }
Fst nonZeroGroup(int size) {
  std::vector<Fst> firstNonZeroAt;
  for (int zeros = 0; zeros < size; ++zeros) {
    std::vector<Fst> parts{accept(std::string(static_cast<std::size_t>(zeros), '0')), digitRange('1', '9')};
    for (int i = zeros + 1; i < size; ++i) parts.push_back(digitRange('0', '9'));
    firstNonZeroAt.push_back(seq(parts));
  }
  return unionOf(firstNonZeroAt);
}

// Copies text, keeping one space between words and none at the end.
Fst spacesBetweenWords() {
  const Fst letter = byteRange(1, 244, " ");
  const Fst blank = erase(plus(accept(" ")));
  return seq({star(unionOf({letter, seq({blank, insert(" "), letter})})), optional(blank)});
}

std::string tidySpaces(const std::string& words) {
  std::string out;
  for (char c : words) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string padded(int n, std::size_t width) {
  const std::string digits = std::to_string(n);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

Fst positiveNumber(const NumberSystem& numbers, Agreement agreement) {
  const std::size_t groups = numbers.groupSizes.size();
  std::vector<Fst> leading;
  std::vector<std::array<Fst, 2>> following;  // after a zero group above, after a non-zero one
  std::vector<bool> otherwise;
  for (std::size_t group = 0; group < groups; ++group) {
    leading.push_back(groupMap(numbers, group, agreement, true, false));
    otherwise.push_back(saidOtherwiseAfterNonZero(numbers, group, agreement));
    const Fst afterZero = groupMap(numbers, group, agreement, false, false);
    following.push_back({afterZero, otherwise.back() ? groupMap(numbers, group, agreement, false, true) : afterZero});
  }
  // The groups from `group` down to the units, each after `separator`, below a group
  // that is zero or not. Where the group below is said otherwise after a non-zero one,
  // this group's zero and non-zero digits lead to the two ways of saying it.
  const std::function<Fst(std::size_t, bool, const Fst&)> groupsFrom = [&](std::size_t group, bool aboveNonZero,
                                                                           const Fst& separator) {
    const Fst& map = following[group][aboveNonZero ? 1 : 0];
    if (group == 0) return seq({separator, map});
    if (!otherwise[group - 1]) return seq({separator, map, groupsFrom(group - 1, false, separator)});
    const int size = numbers.groupSizes[group];
    return unionOf({seq({separator, compose(zeroGroup(size), map), groupsFrom(group - 1, false, separator)}),
                    seq({separator, compose(nonZeroGroup(size), map), groupsFrom(group - 1, true, separator)})});
  };
  // Written without separators, or with one of the language's between every two groups,
  // or, where the groups are all of three digits, with the spaces that group digits
  // everywhere, which may differ ("1 000 000" with no-break spaces or plain ones); never
  // a mark and a space in one number ("1.234 567" is two).
  std::vector<Fst> separators{accept("")};
  for (const auto& separator : numbers.separators) separators.push_back(remove(separator));
  if (std::all_of(numbers.groupSizes.begin(), numbers.groupSizes.end(), [](int size) { return size == 3; }))
    separators.push_back(erase(groupingSpace()));
  std::vector<Fst> forms{leading[0]};
  for (const Fst& separator : separators) {
    for (std::size_t count = 2; count <= groups; ++count)
      forms.push_back(seq({leading[count - 1], groupsFrom(count - 2, true, separator)}));
  }
  const Fst number = optimize(compose(optimize(unionOf(forms)), spacesBetweenWords()));
  return numbers.plainSpaceGroups == PlainSpaceGroups::fromFiveDigits ? withoutFourSpacedDigits(number) : number;
}

Fst digitsOneByOne(const NumberSystem& numbers) {
  Rewrites rewrites;
  for (int d = 0; d < 10; ++d) rewrites.emplace_back(std::to_string(d), numbers.digits[static_cast<std::size_t>(d)]);
  const Fst digit = stringMap(rewrites);
  return seq({digit, star(seq({insert(" "), digit}))});
}

Fst cardinalNumber(const NumberSystem& numbers, Agreement agreement) {
  return unionOf({cross("0", numbers.digits[0]), positiveNumber(numbers, agreement),
                  seq({cross("0", numbers.digits[0] + " "), digitsOneByOne(numbers)})});
}

std::string numberWords(const NumberSystem& numbers, long long value, Agreement agreement) {
  if (value == 0) return numbers.digits[0];
  std::vector<int> values;
  for (const int size : numbers.groupSizes) {
    values.push_back(static_cast<int>(value % power10(size)));
    value /= power10(size);
  }
  std::string words;
  for (std::size_t group = values.size(); group-- > 0;) {
    const bool afterNonZero = group + 1 < values.size() && values[group + 1] != 0;
    words += wordsOf(numbers, values[group], group, agreement, afterNonZero);
  }
  return tidySpaces(words);
}

}  // namespace text_processing::grammars
