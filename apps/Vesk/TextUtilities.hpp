#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Removes Unicode white space and line breaks from both ends of UTF-8 text.
std::string trimmedWhitespace(std::string_view text);
// The number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count);
// Equal when compared ignoring letter case by Unicode case folding.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Canonical composition (NFC).
std::string composedNFC(std::string_view text);

}  // namespace vesk
