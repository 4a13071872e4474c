// Built with -ffp-contract=off: the score must round exactly as FTS5's bm25() does.
#include "vesk-core/src/ffi/KeywordRanking.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace vesk_core::ffi {

namespace {

constexpr const char* kFunctionName = "vesk_bm25";
// Type tag for the pointer passing interface: sqlite3_value_pointer yields null unless the tag
// given at the bind is the same text, so the bind in ranked_ids and the read in the ranking
// function must both use this constant.
constexpr const char* kLengthsType = "vesk_document_lengths";

// Chunk ids are dense, so the lengths live in an array by rowid. An id beyond twice
// the lengths known plus this slack is looked up each time instead of cached, which
// bounds the array by what it holds even for sparse ids.
constexpr size_t kLengthsSlack = 1 << 16;

// Per query: the parts of the score that do not depend on the row.
struct QueryTerms {
  // Tokens per row over the whole table, counting all columns together.
  double average_length = 0.0;
  std::vector<double> idf;  // one per phrase
  std::vector<double> frequency;
};

// Called by xQueryPhrase once for each row containing the phrase; returning anything but SQLITE_OK
// would end the count early.
int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
  ++*static_cast<int64_t*>(rows);
  return SQLITE_OK;
}

// bm25 with k1 = 1.2 and b = 0.75 and every column weighing 1, written step for step
// as FTS5 computes it. The one argument is the lengths cache, bound as a pointer.
void bm25_from_cached_lengths(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                              sqlite3_value** argv) {
  const double k1 = 1.2;
  const double b = 0.75;
  auto* lengths =
      argc == 1 ? static_cast<KeywordRanking::DocumentLengths*>(sqlite3_value_pointer(argv[0], kLengthsType)) : nullptr;
  if (lengths == nullptr) {
    sqlite3_result_error(context, "vesk_bm25 needs the document lengths", -1);
    return;
  }
  // The terms hang on the running query as auxiliary data: the first matching row finds none and
  // builds them, later rows reuse them. The 0 leaves the data attached after the read.
  auto* terms = static_cast<QueryTerms*>(api->xGetAuxdata(fts, 0));
  if (terms == nullptr) {
    auto fresh = std::make_unique<QueryTerms>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    fresh->average_length = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
      int64_t hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_row);
      // With 1000 rows, a phrase in 10 of them gets log(990.5 / 10.5), about 4.55. One in 600 gets
      // log(400.5 / 600.5), which is negative, and is raised to 1e-6 so that a match on a common
      // word still counts a little in its favour.
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      fresh->idf.push_back(idf);
    }
    fresh->frequency.resize(static_cast<size_t>(phrases));
    if (rc == SQLITE_OK) rc = api->xSetAuxdata(fts, fresh.get(), [](void* p) { delete static_cast<QueryTerms*>(p); });
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    terms = fresh.release();
  }

  // The vector is shared by all rows of the query, so the previous row's counts must be cleared
  // first.
  std::fill(terms->frequency.begin(), terms->frequency.end(), 0.0);
  int instances = 0;
  int rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) terms->frequency[static_cast<size_t>(phrase)] += 1.0;
  }

  int tokens = -1;
  const sqlite3_int64 rowid = api->xRowid(fts);
  const auto slot = static_cast<size_t>(rowid);
  // The sign is tested first because a negative rowid cast to size_t would become huge. With 1000
  // lengths known, slots below 2 * 1000 + 65536 = 67536 are cached.
  const bool cacheable = rowid >= 0 && slot < 2 * static_cast<size_t>(lengths->known) + kLengthsSlack;
  if (cacheable && slot < lengths->tokens.size()) tokens = lengths->tokens[slot];
  if (rc == SQLITE_OK && tokens < 0) {
    rc = api->xColumnSize(fts, -1, &tokens);
    if (rc == SQLITE_OK && cacheable) {
      // Grows in whole blocks of 4096, so slot 5000 gives 8192 entries; the new ones hold -1 and
      // read as unknown.
      if (slot >= lengths->tokens.size()) lengths->tokens.resize((slot / 4096 + 1) * 4096, -1);
      lengths->tokens[slot] = tokens;
      // Reached only when the slot held no length, so each cached row is counted once.
      ++lengths->known;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }

  const double length = static_cast<double>(tokens);
  double score = 0.0;
  for (size_t i = 0; i < terms->idf.size(); ++i) {
    // A phrase occurring once in a row of average length scores 2.2 / (1 + 1.2) = 1 times its idf;
    // in a row twice as long, 2.2 / (1 + 2.1), about 0.71 times. Regrouping these operations could
    // change the last bits, and with them the order of near ties.
    score += terms->idf[i] * ((terms->frequency[i] * (k1 + 1.0)) /
                              (terms->frequency[i] + k1 * (1 - b + b * length / terms->average_length)));
  }
  // Negated, so that the best row has the lowest score and an ascending sort puts it first.
  sqlite3_result_double(context, -1.0 * score);
}

}  // namespace

bool KeywordRanking::registered(db::Db& db) {
  if (registered_on_ == db.connection()) return true;
  if (registration_failed_) return false;
  // Set before the attempt and cleared only at the end, so that every early return below counts as
  // a failure and later searches go to the plain statement without trying again.
  registration_failed_ = true;
  auto statement = db.prepare("SELECT fts5(?1)");
  if (!statement) return false;
  fts5_api* api = nullptr;
  if (!statement->bind_pointer(1, &api, "fts5_api_ptr")) return false;
  // Stepping the statement is what makes fts5() write its API pointer into `api`, so the null
  // check has to come after it.
  if (auto row = statement->step(); !row || api == nullptr || api->iVersion < 2) return false;
  if (api->xCreateFunction(api, kFunctionName, nullptr, bm25_from_cached_lengths, nullptr) != SQLITE_OK) return false;
  registration_failed_ = false;
  registered_on_ = db.connection();
  return true;
}

VeskResult<std::vector<int64_t>> KeywordRanking::ranked_ids_by_statement(db::Db& db, std::string_view match,
                                                                         int64_t limit) {
  auto statement = db.prepare("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY rank LIMIT ?2");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(match, limit); !bound) return std::unexpected(bound.error());
  return statement->first_column_int64s();
}

VeskResult<std::vector<int64_t>> KeywordRanking::ranked_ids(db::Db& db, std::string_view match, int64_t limit) {
  if (!registered(db)) return ranked_ids_by_statement(db, match, limit);
  auto stamp = db.change_stamp();
  if (!stamp) return std::unexpected(stamp.error());
  // A different stamp drops all lengths and the known count together, since the count sets how far
  // the array may grow.
  if (stamp_ != *stamp) {
    lengths_ = {};
    stamp_ = *stamp;
  }

  auto statement = db.prepare(std::string("SELECT rowid, ") + kFunctionName +
                              "(chunks_fts, ?2) FROM chunks_fts WHERE chunks_fts MATCH ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, match); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind_pointer(2, &lengths_, kLengthsType); !bound) return std::unexpected(bound.error());
  // The score comes first in the pair, so the default comparison orders by score and then by
  // rowid.
  std::vector<std::pair<double, int64_t>> scored;
  auto stepped = statement->for_each_row(
      [&](const db::Statement& row) { scored.emplace_back(row.column_double(1), row.column_int64(0)); });
  if (!stepped) {
    // The lengths may be half filled by a query that failed part-way; they stay true.
    return std::unexpected(stepped.error());
  }
  // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge count;
  // the result is then empty.
  const size_t count = std::min(scored.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
  // Only the first `count` places need to be in order, which is cheaper than sorting every match
  // of a common word.
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count), scored.end());
  std::vector<int64_t> ids;
  ids.reserve(count);
  for (size_t i = 0; i < count; ++i) ids.push_back(scored[i].second);
  return ids;
}

}  // namespace vesk_core::ffi
