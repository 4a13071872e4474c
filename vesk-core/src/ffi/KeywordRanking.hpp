#pragma once
// The keyword ranking of hybrid search: the ids of
//   SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY rank LIMIT ?2
// in the same order, ties included, without that statement's cost on common words.
//
// FTS5's bm25() looks up each matching row's length in its docsize table with a
// statement of its own, and that lookup is most of a query's time when a word occurs
// in half the chunks. Here an auxiliary function computes the very same score (the
// same formula, operations and order, so the same bits) from a cache of those lengths,
// filled from FTS5 itself the first time a row matches and emptied whenever the
// database may have changed. Rows come in rowid order and are ranked by score, then
// rowid, which is the order FTS5's own sort gives equal scores.
//
// Not thread-safe: the store uses it under its connection lock.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::ffi {

class KeywordRanking {
 public:
  // The best `limit` chunk ids for the FTS5 query text `match`, best first. Fails
  // with SQLite's text when the full-text query cannot run.
  VeskResult<std::vector<int64_t>> ranked_ids(db::Db& db, std::string_view match, int64_t limit);

  // The statement above as it stands, for comparison and for connections where the
  // ranking function cannot be registered.
  static VeskResult<std::vector<int64_t>> ranked_ids_by_statement(db::Db& db, std::string_view match, int64_t limit);

  // Token counts of matching rows, by rowid; -1 while unknown. Read by the ranking
  // function during a query.
  struct DocumentLengths {
    std::vector<int32_t> tokens;
    int64_t known = 0;
  };

 private:
  // Registers the ranking function on the connection once; false when it cannot be.
  bool registered(db::Db& db);

  sqlite3* registered_on_ = nullptr;
  bool registration_failed_ = false;
  std::optional<db::ChangeStamp> stamp_;  // of the lengths cached
  DocumentLengths lengths_;
};

}  // namespace vesk_core::ffi
