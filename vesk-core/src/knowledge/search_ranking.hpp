#pragma once
// The pure parts of hybrid search: the full-text query, rank fusion and snippets.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_core::knowledge {

// A query with a NUL character cannot be searched: both the full-text query and the
// substring pattern would end at it and match something else.
inline constexpr std::string_view kNulQueryMessage = "query must not contain a NUL character";

// The bounds that vesk-mcp puts on a query from its clients: the full-text index walks
// the document list of every word of a query, so a query of thousands of words would
// hold the store for seconds. Words are counted as the index cuts them.
inline constexpr size_t kMaxQueryBytes = 512;
inline constexpr size_t kMaxQueryWords = 32;

// Every white-space-separated term as a quoted FTS5 phrase (inner quotes doubled),
// so operators and prefix stars in a query are searched as plain words.
std::string escape_fts_query(std::string_view query);

// The terms of a query that the full-text index cannot find inside a chunk: when a term
// holds a character of a script written without spaces between words (Han, Hiragana,
// Katakana, Hangul, Thai, Lao, Khmer, Myanmar), which the index keeps together with its
// neighbours up to the next space or punctuation as one token ("记得给财务部门发送预算表格"),
// a word of it is found only as a substring of the chunk's text. Every term of the query
// then, since a chunk must hold them all as the full-text query asks; none otherwise.
std::vector<std::string_view> substring_terms(std::string_view query);

// Escapes `\`, `%` and `_` for a LIKE pattern written with ESCAPE '\'.
std::string escape_like(std::string_view text);

// Reciprocal-rank fusion: each id scores 1/(k + rank) per list it is in (rank
// from 1). Best first; equal scores by lower id.
std::vector<std::pair<int64_t, double>> rrf_fuse(std::span<const std::vector<int64_t>> lists, double k);

// Where the earliest match of a query term starts in `text`, in characters, compared
// without case; nothing when no term occurs.
std::optional<size_t> earliest_match(std::string_view text, std::string_view query);

// At most 240 characters of `text` around the earliest match of a query term,
// starting up to 80 characters before it, with "…" on each cut side.
std::string make_snippet(std::string_view text, std::string_view query);

}  // namespace vesk_core::knowledge
