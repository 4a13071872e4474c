#pragma once
// Texts written without spaces between words (Mandarin, Japanese), whose classify
// grammars write each class already in the words it is said in: `tokens { cardinal {
// spoken: "三" } }`. The verbalizer then only writes those words out, and the driver
// joins the tokens with nothing between them.
#include <string>
#include <vector>

#include "text_processing/grammars/shared/GrammarBuilder.hpp"

namespace text_processing::grammars {

// What tokens cost. A cardinal is the fallback reading of digits; every other class
// beats the cardinals it holds. A range that reads its unit beats the range with the
// unit kept as text, also where other text follows the unit in the same run ("5-10km
// 3"). A minus read as a sign beats the same class after a hyphen kept as text.
namespace unspacedCost {
constexpr float kName = 1.0f;
constexpr float kCardinal = 1.0f;
constexpr float kClass = 0.5f;
// An amount beats the decimal it holds after a run of text that takes its sign ("花了$5.50").
constexpr float kMoney = 0.45f;
constexpr float kRangeWithUnit = 0.45f;
// A measure or a percentage beats the number it holds where text follows its unit
// ("3.5%左右").
constexpr float kMeasure = 0.45f;
constexpr float kSignedCardinal = 0.9f;
constexpr float kSignedClass = 0.4f;
constexpr float kSignedMoney = 0.35f;
// Each part of a text that ends or starts at a point between two digits.
constexpr float kPartedAtPoint = 10.0f;
}  // namespace unspacedCost

// The token of class `name` whose one field holds what `reading` writes, at `cost`.
Fst spokenToken(const std::string& name, const Fst& reading, float cost);

// A whole text: tokens of `classes` (which start with a digit or a sign other than a
// minus) and of `signedClasses` (which start with a minus) between runs of other
// text, kept as `name` tokens at `nameCost` each. Digits are part of such a run only
// inside `textPieces` (none by default), so every other digit is read by a class, and
// a run of digits by one class, never parted between two. A minus is a sign at the
// start of the text and after anything but a Latin letter, a hyphen or a class ("A-5"
// and "3-5" keep it).
Fst unspacedText(const Fst& classes, const Fst& signedClasses, float nameCost, const Fst& textPieces = Fst());

// An amount of money: one of `currencies` (its sign, and the words said after the
// amount) before what `amount` reads, with a minus before or after the sign that
// `minusWord` says ("-$5", "$-5"), or with none where that is empty: `money { currency:
// "美元" spoken: "负五" }`, said amount first (负五美元). Every currency shares the one
// `amount`.
Fst moneyToken(const Rewrites& currencies, const Fst& amount, const std::string& minusWord, float cost);

// A fraction "3/4" whose numerator and denominator `number` reads, written as two
// fields in the order they are written.
Fst fractionToken(const Fst& number);

// Dates written in numbers that exist, as `date` tokens whose `month`, `day` and `year`
// read the three numbers: year first after "-", "/" or "." (2024-03-05, 2024/3/5,
// 2024.3.5) in one field, with 年, 月 and 日 after them; and month/day/year (12/25/2023),
// each in a field of its own, in the order they are written.
Fst numericDates(const Fst& year, const Fst& month, const Fst& day);

// Numbers with two or more slashes between them (25/12/2023, 5/6/7), and dates written
// year first that do not exist (2023-02-30, 2023.2.29), as a `name` token, kept as
// written rather than read in parts: cheaper than those, dearer than a date.
Fst numbersLikeDatesAsWritten();

// Reads the tokens of `unspacedText` and writes their words: the `name` tokens', the
// `spoken` field of `classNames`' tokens, a fraction's denominator, then
// `fractionWord`, then its numerator (四分之三, 四分の三), a month/day/year date's
// year, month and day (the driver tries the field orders that say them so), and an
// amount of `moneyToken` before the words of its currency, one of `currencies`.
Fst spokenTokens(const std::vector<std::string>& classNames, const std::string& fractionWord,
                 const Rewrites& currencies);

}  // namespace text_processing::grammars
