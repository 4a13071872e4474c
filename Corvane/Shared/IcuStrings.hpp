#pragma once
// Between UTF-8 text and ICU's UTF-16 strings (invalid UTF-8 becomes U+FFFD), and
// regular expressions compiled once.
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace corvane::IcuStrings {

inline icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Full Unicode lower-casing, in no language's particular rules.
inline std::string lowercased(std::string_view text) { return toUtf8(fromUtf8(text).toLower(icu::Locale::getRoot())); }
// Full Unicode upper-casing (one character may become several: "ß" is "SS").
inline std::string uppercased(std::string_view text) { return toUtf8(fromUtf8(text).toUpper(icu::Locale::getRoot())); }

// A pattern that is a constant of the program, compiled for the life of the process;
// compiled patterns are immutable and shared, matchers are made per use.
inline const icu::RegexPattern& compiledPattern(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::RegexPattern* compiled = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status);
  if (U_FAILURE(status)) std::abort();  // a programming error: the pattern is a constant
  return *compiled;
}

}  // namespace corvane::IcuStrings
