#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// The first stage of the LuxTTS English text front end: full-width and typographic
// punctuation to ASCII, a fixed list of abbreviations expanded, and numbers, money,
// fractions, decimals, percentages and ordinals spelled out. Expansions are padded with
// spaces, which the phonemizer ignores. Pure functions; safe from any thread.
namespace LuxTtsEnglishNormalizer {

// mapPunctuations, then the abbreviations, then normalizeNumbers.
std::string normalize(std::string_view text);
std::string mapPunctuations(std::string_view text);
std::string normalizeNumbers(std::string_view text);
// 21 → "twenty-one"; 1234567 → "one million, two hundred thirty-four thousand, five
// hundred sixty-seven" (no "and").
std::string cardinalWords(std::int64_t n);
// "21st" → "twenty-first"; a text that does not begin with digits comes back unchanged.
std::string ordinalWords(std::string_view text);
// Cardinal words → ordinal words: "twenty-one" → "twenty-first".
std::string ordinalize(std::string_view words);

}  // namespace LuxTtsEnglishNormalizer

}  // namespace corvane
