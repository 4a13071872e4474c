#include "vesk-core/src/knowledge/search_ranking.hpp"

#include <algorithm>
#include <unordered_map>

#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::knowledge {

namespace {

constexpr size_t kSnippetChars = 240;
constexpr size_t kLeadInChars = 80;

}  // namespace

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

std::string escape_like(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::vector<std::pair<int64_t, double>> rrf_fuse(std::span<const std::vector<int64_t>> lists, double k) {
  std::unordered_map<int64_t, double> scores;
  for (const auto& list : lists) {
    for (size_t rank = 1; rank <= list.size(); ++rank) scores[list[rank - 1]] += 1.0 / (k + static_cast<double>(rank));
  }
  std::vector<std::pair<int64_t, double>> fused(scores.begin(), scores.end());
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
  return code_point_count(std::string_view(lowered).substr(0, *match_byte));
}

std::string make_snippet(std::string_view text, std::string_view query) {
  const std::u32string chars = to_code_points(text);
  const size_t n = chars.size();
  if (n <= kSnippetChars) return std::string(text);

  size_t start = 0;
  if (const auto match = earliest_match(text, query)) {
    const size_t position = std::min(*match, n);
    start = position > kLeadInChars ? position - kLeadInChars : 0;
  }
  start = std::min(start, n - kSnippetChars);
  std::string snippet = start > 0 ? "…" : "";
  snippet += to_utf8(std::u32string_view(chars).substr(start, kSnippetChars));
  if (start + kSnippetChars < n) snippet += "…";
  return snippet;
}

}  // namespace vesk_core::knowledge
