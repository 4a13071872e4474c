#pragma once
#include <set>
#include <string>
#include <string_view>

// English text prepared for the synthesis front ends: numbers, times, decades,
// ordinals and years written out as words before phonemization. Thread-safe.
namespace corvane::EnglishTextNormalizer {

// The grammar-based normalizer's spoken form when it changes the text; otherwise
// `normalize`.
std::string normalizeForFrontend(std::string_view text);

// Seven regular-expression passes, rendered through SayAsInterpreter: clock times
// with a meridiem, decades, decimals, ordinals, numbers with leading zeros, years
// and cardinals. A number right after a letter, digit, point, comma or colon is
// left alone.
std::string normalize(std::string_view text);

}  // namespace corvane::EnglishTextNormalizer

namespace corvane::EnglishInitialisms {

// Words a synthesis front end spells as letter names, compared exactly as written.
const std::set<std::string>& letterNameOverrides();

}  // namespace corvane::EnglishInitialisms
