#include "text_processing/grammars/shared/NumberSystem.hpp"

#include <algorithm>

namespace text_processing::grammars {

namespace {

long long power10(int exponent) {
  long long power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// The rewrites of one group: unpadded from 1 where it leads the number, padded from 0
// (which says nothing) after another group. A group of three digits is its hundreds
// digit, writing what the words of its hundred all start with, then the rest: the
// rests of different hundreds are mostly the same words, which `optimize` then holds
// once.
Fst groupMap(const NumberSystem& numbers, std::size_t group, Agreement agreement, bool leading) {
  const int size = numbers.groupSizes[group];
  const auto words = [&](int value) {
    return value == 0 ? std::string() : numbers.groupWords(value, group, agreement);
  };
  const auto written = [&](int value) {
    return leading ? std::to_string(value) : padded(value, static_cast<std::size_t>(size));
  };
  Rewrites small;
  for (int value = leading ? 1 : 0; value < std::min(100, static_cast<int>(power10(size))); ++value)
    small.emplace_back(written(value), words(value));
  std::vector<Fst> parts{stringMap(small)};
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
    parts.push_back(seq({cross(std::to_string(hundreds), outputs[0].substr(0, common)), stringMap(rests)}));
  }
  return optimize(unionOf(parts));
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
  std::vector<Fst> following, leading;
  for (std::size_t group = 0; group < groups; ++group) {
    following.push_back(groupMap(numbers, group, agreement, false));
    leading.push_back(groupMap(numbers, group, agreement, true));
  }
  // Written without separators, or with them between every two groups (one of the
  // language's, which may differ: "1 000 000" with no-break spaces or plain ones).
  std::vector<Fst> separators{accept("")};
  if (!numbers.separators.empty()) {
    std::vector<Fst> written;
    for (const auto& separator : numbers.separators) written.push_back(remove(separator));
    separators.push_back(unionOf(written));
  }
  std::vector<Fst> forms{leading[0]};
  for (const Fst& separator : separators) {
    for (std::size_t count = 2; count <= groups; ++count) {
      std::vector<Fst> parts{leading[count - 1]};
      for (std::size_t group = count - 1; group-- > 0;) {
        parts.push_back(separator);
        parts.push_back(following[group]);
      }
      forms.push_back(seq(parts));
    }
  }
  return optimize(compose(optimize(unionOf(forms)), spacesBetweenWords()));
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
    if (values[group] != 0) words += numbers.groupWords(values[group], group, agreement);
  }
  return tidySpaces(words);
}

}  // namespace text_processing::grammars
