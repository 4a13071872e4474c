/*
 * Turns user queries into search patterns, merges ranked id lists and cuts snippets for display.
 * The functions keep no shared state and depend only on their arguments. Query terms are split on
 * white space throughout, and make_snippet relies on earliest_match to choose its window.
 */
#include "vesk-core/src/knowledge/search_ranking.hpp"

#include <algorithm>
#include <unordered_map>

#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::knowledge {

namespace {

constexpr size_t kSnippetChars = 240;
constexpr size_t kLeadInChars = 80;

}  // namespace

// Quotes are doubled inside each phrase, so say"hi becomes "say""hi". A blank query gives an empty
// string.
std::string escape_fts_query(std::string_view query) {
  std::string escaped;
  for (const std::string_view term : split_white_space(query)) {
    if (!escaped.empty()) escaped += ' ';
    escaped += '"';
    for (const char c : term) {
      if (c == '"') escaped += '"';
      escaped += c;
    }
    escaped += '"';
  }
  return escaped;
}

namespace {

bool written_without_spaces(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF)        // Thai, Lao
         || (c >= 0x1000 && c <= 0x109F)     // Myanmar
         || (c >= 0x1100 && c <= 0x11FF)     // Hangul Jamo
         || (c >= 0x1780 && c <= 0x17FF)     // Khmer
         || (c >= 0x2E80 && c <= 0x2FDF)     // CJK radicals
         || (c >= 0x3040 && c <= 0x30FF)     // Hiragana, Katakana
         || (c >= 0x3130 && c <= 0x318F)     // Hangul compatibility Jamo
         || (c >= 0x31F0 && c <= 0x31FF)     // Katakana phonetic extensions
         || (c >= 0x3400 && c <= 0x4DBF)     // CJK extension A
         || (c >= 0x4E00 && c <= 0x9FFF)     // CJK unified ideographs
         || (c >= 0xA960 && c <= 0xA97F)     // Hangul Jamo extended A
         || (c >= 0xAC00 && c <= 0xD7FF)     // Hangul syllables, Jamo extended B
         || (c >= 0xF900 && c <= 0xFAFF)     // CJK compatibility ideographs
         || (c >= 0xFF66 && c <= 0xFFDC)     // half-width Katakana and Hangul
         || (c >= 0x20000 && c <= 0x3FFFF);  // CJK extensions B and later
}

}  // namespace

// One matching character in any term returns the whole list, including terms in other scripts. The
// views point into the query's text, which must outlive them.
std::vector<std::string_view> substring_terms(std::string_view query) {
  const auto terms = split_white_space(query);
  for (const std::string_view term : terms) {
    for (const char32_t c : to_code_points(term)) {
      if (written_without_spaces(c)) return terms;
    }
  }
  return {};
}

std::string escape_like(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash itself must be escaped too, or one in the text would act on the character
    // after it: 50%_a becomes 50\%\_a.
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// With k = 60, an id ranked first in one list and third in another scores 1/61 + 1/63, about
// 0.0323, ahead of an id that is first in a single list at about 0.0164. An id repeated within one
// list adds up for each occurrence.
std::vector<std::pair<int64_t, double>> rrf_fuse(std::span<const std::vector<int64_t>> lists, double k) {
  std::unordered_map<int64_t, double> scores;
  for (const auto& list : lists) {
    for (size_t rank = 1; rank <= list.size(); ++rank) scores[list[rank - 1]] += 1.0 / (k + static_cast<double>(rank));
  }
  std::vector<std::pair<int64_t, double>> fused(scores.begin(), scores.end());
  // The map yields ids in no fixed order, so the tie-break on id is what makes the result
  // repeatable.
  std::sort(fused.begin(), fused.end(), [](const auto& a, const auto& b) {
    if (a.second > b.second) return true;
    if (b.second > a.second) return false;
    return a.first < b.first;  // equal or incomparable scores
  });
  return fused;
}

std::optional<size_t> earliest_match(std::string_view text, std::string_view query) {
  const std::string lowered = lower_case(text);
  std::optional<size_t> match_byte;
  for (const std::string_view term : split_white_space(query)) {
    const size_t at = lowered.find(lower_case(term));
    if (at != std::string::npos && (!match_byte || at < *match_byte)) match_byte = at;
  }
  if (!match_byte) return std::nullopt;
  // The search works in bytes but callers count characters: for "go" in "né go" the byte offset is
  // 4 and the result 3.
  return code_point_count(std::string_view(lowered).substr(0, *match_byte));
}

std::string make_snippet(std::string_view text, std::string_view query) {
  const std::u32string chars = to_code_points(text);
  const size_t n = chars.size();
  if (n <= kSnippetChars) return std::string(text);

  size_t start = 0;
  if (const auto match = earliest_match(text, query)) {
    // The match was counted in the lowered copy, so it is capped to the length of the original
    // text.
    const size_t position = std::min(*match, n);
    start = position > kLeadInChars ? position - kLeadInChars : 0;
  }
  // Slides the window back so that it stays full near the end. With 1000 characters and a match at
  // 950, start falls from 870 to 760 and no closing ellipsis is added. The early return above
  // keeps this subtraction from wrapping.
  start = std::min(start, n - kSnippetChars);
  std::string snippet = start > 0 ? "…" : "";
  snippet += to_utf8(std::u32string_view(chars).substr(start, kSnippetChars));
  if (start + kSnippetChars < n) snippet += "…";
  return snippet;
}

}  // namespace vesk_core::knowledge
