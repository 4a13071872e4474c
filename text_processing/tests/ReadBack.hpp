#pragma once
// Numbers read back from the words the grammars say, in the seven languages: the
// tests' own reading of spoken numbers into digits, so that a test can check that every
// digit of a written number survives in its words.
#include <string>
#include <vector>

namespace text_processing::testing {

// The numbers said in `spoken`, in order, each as digits: "-12" for "minus twelve",
// "2.5" for "two point five", "2500000" for "two point five million". Digits said one
// by one ("five five five", 二零二四) and a year said in pairs ("twenty twenty one")
// are one number per word or pair; a month's name reads as its number, a fraction's
// denominator as the number it names ("three quarters" is 3 and 4, "a half" 1 and 2).
// Integers are written without leading zeros, decimals without trailing ones.
std::vector<std::string> numbersReadBack(const std::string& language, const std::string& spoken);

// `digits` as `numbersReadBack` writes numbers: no leading zeros, no trailing zeros
// after a decimal point.
std::string canonicalNumber(const std::string& digits);

}  // namespace text_processing::testing
