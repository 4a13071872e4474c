#pragma once
// The pure parts of hybrid search: the full-text query, rank fusion and snippets.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_core::knowledge {

// Every white-space-separated term as a quoted FTS5 phrase (inner quotes doubled),
// so operators and prefix stars in a query are searched as plain words.
std::string escape_fts_query(std::string_view query);

// Escapes `\`, `%` and `_` for a LIKE pattern written with ESCAPE '\'.
std::string escape_like(std::string_view text);

// Reciprocal-rank fusion: each id scores 1/(k + rank) per list it is in (rank
// from 1). Best first; equal scores by lower id.
std::vector<std::pair<int64_t, double>> rrf_fuse(std::span<const std::vector<int64_t>> lists, double k);

// At most 240 characters of `text` around the earliest match of a query term,
// starting up to 80 characters before it, with "…" on each cut side.
std::string make_snippet(std::string_view text, std::string_view query);

}  // namespace vesk_core::knowledge
