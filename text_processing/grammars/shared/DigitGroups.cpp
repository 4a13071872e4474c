#include "text_processing/grammars/shared/DigitGroups.hpp"

#include <vector>

#include "text_processing/grammars/shared/TaggedText.hpp"

namespace text_processing::grammars {

namespace {

Fst threeDigits() { return seq({asciiDigit(), asciiDigit(), asciiDigit()}); }

// One character of UTF-8 (overlong forms let through: the text was checked before).
Fst utf8Character() {
  const Fst continuation = byteRange(0x80, 0xBF);
  return unionOf({byteRange(1, 0x7F), seq({byteRange(0xC2, 0xDF), continuation}),
                  seq({byteRange(0xE0, 0xEF), continuation, continuation}),
                  seq({byteRange(0xF0, 0xF4), continuation, continuation, continuation})});
}

}  // namespace

Fst groupingSpace() {
  return unionOf({accept(" "), accept("\xC2\xA0"), accept("\xE2\x80\xAF"), accept("\xE2\x80\x89")});
}

Fst digitGroups(const Fst& separator, int leastGroups) {
  const Fst head = seq({byteRange('1', '9'), optional(asciiDigit()), optional(asciiDigit())});
  const Fst group = seq({separator, threeDigits()});
  std::vector<Fst> parts{head};
  for (int i = 1; i < leastGroups; ++i) parts.push_back(group);
  parts.push_back(plus(group));
  return seq(parts);
}

Fst digitCharacter() { return unionOf({byteRange('0', '9'), seq({accept("\xE0\xA5"), byteRange(0xA6, 0xAF)})}); }

Fst withoutFourSpacedDigits(const Fst& numbers) {
  // "5 100" is two numbers; "5 000" and "8 069" one, since three digits that begin with
  // a zero are no number of their own.
  const Fst fourSpaced = seq({asciiDigit(), accept(" "), byteRange('1', '9'), asciiDigit(), asciiDigit()});
  return optimize(compose(difference(star(byteRange(1, 244)), fourSpaced), numbers));
}

Fst runsJoinedInsideNumbers(PlainSpaceGroups plainSpaceGroups) {
  const Fst digit = digitCharacter();
  const Fst three = seq({digit, digit, digit});
  // Characters other than whitespace, and those that are no digits.
  const Fst anyCharacter = difference(utf8Character(), anyOf(kWhitespace));
  const Fst nonDigit = difference(anyCharacter, digit);
  // What may stand right before a number of its own: no decimal point or comma, nor
  // what parts a date or a time ("2027-10-03 933", "23:19 115", "14h30 115"), but a
  // minus sign, or an "h" after a letter.
  const Fst apart = unionOf({difference(nonDigit, anyOf(".,:/-h")), seq({nonDigit, anyOf("-h")})});
  // Or the first number of a range or a fraction and its mark, itself apart: "10-",
  // "1,5-", "1/"; but not "2027-10-" nor "25/12/".
  const Fst decimals = star(seq({anyOf(".,"), plus(digit)}));
  const Fst rangeMark = anyOf("-/");
  const auto orAfterFirstOfTwo = [&](const Fst& before) {
    return unionOf({before, seq({before, plus(digit), decimals, rangeMark})});
  };
  const Fst atStart = optional(unionOf({anyOf("-h"), seq({star(anyCharacter), apart})}));
  // After a group of three, the number goes on ("1 000 000"), or comes apart from what
  // follows it, or is the first of a range or a fraction ("10 000-20 000e").
  const Fst afterGroup = unionOf({apart, seq({nonDigit, star(anyCharacter), apart})});
  // The runs before a space that parts groups: the first, ending in a head of digits
  // (`run`), and those after a group of three, which are that group or end in a head.
  const auto first = [&](const Fst& run) { return seq({orAfterFirstOfTwo(atStart), run}); };
  const auto middle = [&](const Fst& run) {
    return seq({three, unionOf({orAfterFirstOfTwo(afterGroup), seq({decimals, rangeMark})}), run});
  };
  const Fst last = seq({three, optional(seq({nonDigit, star(anyCharacter)}))});
  const Fst space = accept(" ");
  if (plainSpaceGroups == PlainSpaceGroups::fromFourDigits) {
    const Fst head = seq({digit, optional(digit), optional(digit)});
    return seq({first(head), star(seq({space, unionOf({three, middle(head)})})), space, last});
  }
  // A head of one digit is followed by a group of three and another space that parts
  // groups, or by a last group that begins with a zero ("5 000", "8 069").
  const Fst head = seq({digit, digit, optional(digit)});
  const Fst groupAfterOne = seq({digit, space, three});
  const Fst lastAfterOne = seq({accept("0"), digit, digit, optional(seq({nonDigit, star(anyCharacter)}))});
  const Fst runs = seq({unionOf({first(head), first(groupAfterOne)}),
                        star(seq({space, unionOf({three, middle(head), middle(groupAfterOne)})}))});
  return unionOf({seq({runs, space, last}), seq({first(digit), space, lastAfterOne}),
                  seq({runs, space, middle(digit), space, lastAfterOne})});
}

Fst markBetweenDigitsCosting(const std::string& mark, float cost) {
  const Fst digit = digitCharacter();
  const Fst marked = accept(mark), space = accept(" ");
  // Characters other than digits (the mark is none); and those of them that are no space.
  const Fst other = difference(utf8Character(), digit);
  const Fst otherThanSpace = difference(other, space);
  // Between two characters, text is after a digit or not. After a digit come more
  // digits, a mark and a digit (dearer with a space between), or anything else.
  const Fst notAfterDigit = unionOf({other, marked});
  const Fst afterDigit = unionOf({digit, seq({marked, digit}), weighted(seq({marked, space, digit}), cost)});
  const Fst leavingDigits =
      unionOf({other, seq({marked, otherThanSpace}), seq({marked, space, unionOf({other, marked})})});
  const Fst digits = seq({digit, star(afterDigit)});
  return optimize(
      seq({star(notAfterDigit), star(seq({digits, leavingDigits, star(notAfterDigit)})), optional(digits)}));
}

}  // namespace text_processing::grammars
