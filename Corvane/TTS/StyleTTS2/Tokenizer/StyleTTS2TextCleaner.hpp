#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The StyleTTS2 symbol table (177 symbols: the pad "$", 16 punctuation marks with the
// space, 52 ASCII letters and 108 IPA symbols; a symbol is one user-perceived character)
// and the encoder from a phoneme string to its ids. The tables are built once.
namespace corvane::StyleTTS2TextCleaner {

inline constexpr std::string_view padSymbol = "$";
// ; : , . ! ? ¡ ¿ — … " « » “ ” and the space, ids 1 to 16.
std::string_view punctuation();
// A–Z then a–z, ids 17 to 68.
std::string_view letters();
// ids 69 to 176; id 174 is the apostrophe with a combining vertical line below (U+0027
// U+0329), a symbol apart from the plain apostrophe (id 175).
std::string_view ipaLetters();
// The symbols in id order.
const std::vector<std::string>& symbols();
const std::unordered_map<std::string, std::int32_t>& dictionary();
std::size_t vocabularySize();

// One id per character of `phonemes` (grapheme clusters), after the pad's 0 when
// `prependPad`; characters outside the table are left out.
std::vector<std::int32_t> encode(std::string_view phonemes, bool prependPad);

}  // namespace corvane::StyleTTS2TextCleaner
