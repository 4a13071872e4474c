#pragma once
// The character classes of the LuxTTS converter. Characters are grapheme clusters
// compared whole (a letter with a combining mark is another character); case and letter
// tests look at a character's first scalar.
#include <unicode/uchar.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::LuxTtsG2pCharacters {

inline bool isOneOf(const std::string& character, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

inline const std::initializer_list<std::string_view> vowelScalars = {"a", "e", "i", "o", "u", "æ", "ɑ", "ɐ", "ɔ", "ə",
                                                                     "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ʉ", "ɒ", "ɚ", "ᵻ"};
inline const std::initializer_list<std::string_view> stressMarks = {"ˈ", "ˌ"};
inline const std::initializer_list<std::string_view> voiceless = {"p", "t", "k", "f", "θ", "s", "ʃ"};
inline const std::initializer_list<std::string_view> sibilant = {"s", "z", "ʃ", "ʒ"};

inline bool isUpper(const std::string& character) { return u_isUUppercase(StringUtils::firstScalar(character)); }
inline bool isLower(const std::string& character) { return u_isULowercase(StringUtils::firstScalar(character)); }
inline bool isLetter(const std::string& character) { return u_isalpha(StringUtils::firstScalar(character)); }

}  // namespace corvane::LuxTtsG2pCharacters
