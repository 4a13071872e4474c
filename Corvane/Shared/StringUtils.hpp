#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::StringUtils {

// The whole file's bytes, at most `maxBytes` of them (a limit of
// platform::system::ReadLimit for the file's kind). Throws std::runtime_error with one
// sentence naming the file and why: no regular file ("… is a FIFO, not a regular
// file."), which is never opened; too large ("… holds 4096 MB, more than the 1 MB
// allowed."), refused before a byte is read; missing, or refused by the system with
// its reason.
std::string readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes);

// Edit distance with unit costs for insertion, deletion and substitution.
template <typename T>
int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty()) return static_cast<int>(b.size());
  if (b.empty()) return static_cast<int>(a.size());
  std::vector<int> previous(b.size() + 1), current(b.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// Over user-perceived characters (extended grapheme clusters) of UTF-8 text;
// canonically equivalent characters are equal.
int levenshteinDistance(std::string_view a, std::string_view b);

// Over 32-bit symbols (code points, say): the same value as the table above, computed
// sixty-four cells at a time (bit-parallel) when the shorter side holds at most 64.
int levenshteinDistance(std::u32string_view a, std::u32string_view b);

// At most 64 symbols prepared once for bit-parallel edit distances to many others
// (Myers' bit-vector algorithm).
class EditPattern {
 public:
  static constexpr std::size_t maximumLength = 64;
  explicit EditPattern(std::u32string_view symbols);  // throws std::length_error beyond 64
  int distanceTo(std::u32string_view other) const;

 private:
  std::vector<std::pair<char32_t, std::uint64_t>> positions_;  // each distinct symbol → its bits
  std::size_t length_;
};

// The shortest decimal text that reads back to the same value, always with a
// fractional part: 1.0, 0.5, 2.35, 1e-05, inf, nan. The library writes numbers
// in log messages this way.
std::string shortestDecimal(float value);
std::string shortestDecimal(double value);

// The value written with a printf format for one double ("%.2f"); at most 63 bytes.
std::string formatted(const char* format, double value);

// A tensor shape for messages: "[1, 1024, 188]".
std::string shapeDescription(const std::vector<int64_t>& shape);

// A whole C-locale floating-point text as the C library's strtof reads it (decimal or
// hexadecimal, infinities and NaN), consumed to its end; nothing for an empty text or
// one that starts with white space or NUL.
std::optional<float> parseCFloat(std::string_view text);

// A whole base-10 integer with an optional sign ("12", "+3", "-1") within 64 bits;
// nothing for anything else.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
int characterCount(std::string_view text);

// The text's extended grapheme clusters, each in canonical composed form (NFC).
std::vector<std::u16string> graphemeClusters(std::string_view text);

// The text without the spaces (Unicode category Zs) and tabs at either end.
std::string_view trimmedSpacesAndTabs(std::string_view text);

// The text without the white space and line breaks (Unicode White_Space) at either end,
// scalar by scalar.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// The text without the white space and newlines (Unicode White_Space) at either end,
// character by character: a character (grapheme cluster) is white space by its first
// scalar.
std::string trimmedWhitespace(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The first Unicode scalar of UTF-8 text; negative for empty or ill-formed text.
int32_t firstScalar(std::string_view text);
// The scalar whose class a character has: its first, or U+FFFD for empty or ill-formed text.
int32_t characterScalar(std::string_view character);
// Whether a character is white space, as its first scalar is.
bool isWhitespaceCharacter(std::string_view character);

// The pieces one after another, with nothing between them.
std::string concatenated(const std::vector<std::string>& pieces);

// The text's user-perceived characters (extended grapheme clusters), each as the UTF-8
// bytes it was written with (nothing normalized; invalid bytes stand alone).
std::vector<std::string> characters(std::string_view text);
// The same characters handed to `visit` one at a time, in order, without a copy.
void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit);

}  // namespace corvane::StringUtils
