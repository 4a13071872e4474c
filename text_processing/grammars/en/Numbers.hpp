#pragma once
// Numbers read into English words, and the tagged fields that hold them.
#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars::english {

Fst digit();
// A digit, or what groups digits: a comma or a space (`groupingSpace`).
Fst digitOrSeparator();
// One digit, said: "7" -> "seven".
Fst digitWord();
// Digits read one by one: "07" -> "zero seven".
Fst digitByDigit();
// Exactly `count` digits read one by one.
Fst digitsRead(int count);
// Whole numbers from 1 to 999,999,999,999,999, with or without thousands separators
// (commas, or spaces: 10 000; a plain space from five digits).
Fst positiveCardinal();
// A cardinal: zero, a whole number, or digits with leading zeros read one by one.
Fst cardinalWords();
// "1st", "22nd", "103rd", "1,000th": the suffix must agree with the number.
Fst ordinalWords();
// "3.14" -> "three point one four", ".5" -> "point five".
Fst decimalWords();
// Years from 1000 to 2099, as years are said.
Fst yearReading();
// Roman numerals from `low` to `high` (leaving out the one-letter numerals C, D, L
// and M, which are more often letters) read as cardinals, "XIV" -> "fourteen", or as
// ordinals, "XIV" -> "fourteenth".
Fst romanCardinal(int low, int high);
Fst romanOrdinal(int low, int high);

// Tagged fields ------------------------------------------------------------------

// `negative: "true" ` for a leading minus sign.
Fst negative();
// [negative] integer.
Fst integerFields();
// [negative] [integer_part] fractional_part.
Fst decimalFields();
// Either, for a number that is not exactly 1 (which takes the singular).
Fst pluralNumberFields();
// The number 1 as integer fields.
Fst singularNumberFields();

}  // namespace text_processing::grammars::english
