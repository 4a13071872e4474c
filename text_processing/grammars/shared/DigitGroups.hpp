#pragma once
// Digits grouped in threes by spaces, the international way ("10 000", "1 000 000"),
// which the languages that group in threes read besides their own separators (1,000;
// 1.000), and the spaces that part the groups of one number rather than two chunks of
// text.
#include <string>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

// A space, a no-break space, a narrow no-break space or a thin space, read.
Fst groupingSpace();

// Which numbers a plain space (U+0020) groups: every one of four digits or more, as
// French and German write "1 000"; or only those of five digits or more, as English
// (the SI style) and Spanish (the Spanish Academy's rule) write "10 000" and "1000",
// where "5 100" is two numbers; but three digits that begin with a zero are never a
// number of their own there, so "5 000" and "8 069" are one. The other spaces that
// group digits (no-break, narrow no-break, thin) join what they stand between, and
// group four digits everywhere.
enum class PlainSpaceGroups { fromFourDigits, fromFiveDigits };
// `numbers`, a reader of whole numbers, without "5 100": one digit, a plain space and
// three that do not begin with a zero, which stay two numbers where a plain space groups
// from five digits.
Fst withoutFourSpacedDigits(const Fst& numbers);
// A head of one to three digits, the first not 0, then at least `leastGroups` groups of
// three digits, each after what `separator` reads: writes the digits alone.
Fst digitGroups(const Fst& separator, int leastGroups = 1);

// A digit as the grammars read digits: ASCII, or Devanagari (०१२…९), which Hindi reads.
Fst digitCharacter();

// A space (U+0020) parts the groups of one number where it stands between a run of one
// to three digits and a run of exactly three: "10 000", "1 000 000e", "-5 000" (with
// `fromFiveDigits`, a run of one digit only before another space that parts groups or
// before a last group that begins with a zero: "5 000 000", "5 000", "10-8 069", but
// not "5 100" nor "10-5 100"). The run
// before it follows no digit, decimal point, comma, colon or slash, nor a hyphen or an
// "h" after a digit (which part a date or a time), except a range's or a fraction's mark
// after a first number that follows none of these itself: "10-20 000e", "1,5-10 000",
// "1/10 000", "10 000-20 000"; but not "2021 100", "1,5 000", "2027-10-03 933", "23:19
// 115" nor "14h30 115".
//
// Runs of characters other than whitespace joined by such spaces ("10 000e",
// "(1 000 000)"), read and written.
Fst runsJoinedInsideNumbers(PlainSpaceGroups plainSpaceGroups);
// UTF-8 text into which `mark` was put before whitespace, at `cost` for each mark that
// comes right after a digit and before a single space and a digit. Where chunks of text
// part at such marks, a number grouped by spaces and read or kept as written in one
// token is cheaper than its groups parted.
Fst markBetweenDigitsCosting(const std::string& mark, float cost);

}  // namespace text_processing::grammars
