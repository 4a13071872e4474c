#pragma once
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vesk {

// Removes Unicode white space and line breaks from both ends of UTF-8 text.
std::string trimmedWhitespace(std::string_view text);
// The number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count);
// The text itself when it has at most `count` characters, else its first `count`
// followed by "…".
std::string shortenedToCharacters(std::string_view text, std::size_t count);
// Equal when compared ignoring letter case by Unicode case folding.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Canonical composition (NFC).
std::string composedNFC(std::string_view text);

// A duration as fractional milliseconds, for the log's and the panes' "%.0f ms".
inline double milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// printf-style formatting for the log's numeric lines ("%.0f ms").
template <class... Args>
std::string formatted(const char* pattern, Args... values) {
  char buffer[1024];
  int length = std::snprintf(buffer, sizeof buffer, pattern, values...);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, values...);
  text.pop_back();
  return text;
}

}  // namespace vesk
