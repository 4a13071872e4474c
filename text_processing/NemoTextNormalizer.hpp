#pragma once
// The C++ face of the text-processing library: normalize a text for a language.
#include <optional>
#include <string>
#include <string_view>

namespace NemoTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

// "en", "zh", "ja", "fr", "es", "de", "hi".
std::string_view rawValue(Language language);
// The language of exactly one of those codes.
std::optional<Language> languageFromRawValue(std::string_view raw);

// The spoken form of `text`, or `text` unchanged when the library gives none.
// Invalid UTF-8 in the result is replaced by U+FFFD. A NUL inside `text` cannot
// cross the C interface, so the pieces between NULs are normalized one by one and
// joined by NUL again.
std::string normalize(std::string_view text, Language language);

}  // namespace NemoTextNormalizer
