// The keyword ranking gives exactly the ids of FTS5's own ORDER BY rank, ties
// included, and never ranks with a stale document length.
#include <gtest/gtest.h>

#include <random>

#include "vesk-core/src/ffi/KeywordRanking.hpp"
#include "vesk-core/src/knowledge/search_ranking.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::db::Db;
using vesk_core::ffi::KeywordRanking;

// Chunks of a few words from a small vocabulary, so that many rows score alike.
struct RankingFixture : ::testing::Test {
  vesk::testing::TempDir dir;
  std::string path = (dir / "vesk.sqlite").string();
  Db db = Db::open(path).value();
  KeywordRanking ranking;
  std::mt19937 rng{5};

  RankingFixture() {
    db.execute_batch(
          "INSERT INTO sessions (id, kind, started_at) VALUES (1, 'dictation', 'x');"
          "INSERT INTO segments (id, session_id, t_start_ms, t_end_ms, text) VALUES (1, 1, 0, 1, 'x');")
        .value();
  }

  std::string text() {
    static const char* const kWords[] = {"the", "budget", "review", "the", "plan", "tier", "the", "roadmap"};
    std::string t;
    const size_t words = 1 + rng() % 12;
    for (size_t i = 0; i < words; ++i) t += std::string(i ? " " : "") + kWords[rng() % 8];
    if (rng() % 5 == 0) t += " budget-review";
    return t;
  }
  // Through the store's connection or another program's.
  void add_chunks(sqlite3* on, int count) {
    auto statement =
        vesk_core::db::Statement::prepare(
            on, "INSERT INTO chunks (session_id, seg_start_id, seg_end_id, text, pos) VALUES (1, 1, 1, ?1, 0)")
            .value();
    sqlite3_exec(on, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      statement.reset();
      statement.bind_all(text()).value();
      statement.execute().value();
    }
    sqlite3_exec(on, "COMMIT", nullptr, nullptr, nullptr);
  }
  void expect_same_as_fts5(const std::string& where) {
    for (const std::string query : {"the", "budget", "the the", "budget review", "Budget-Review", "tier plan the",
                                    "nothing", "the AND", "\"the\""}) {
      const std::string match = vesk_core::knowledge::escape_fts_query(query);
      for (const int64_t limit : {1, 40, 160, 5000}) {
        SCOPED_TRACE(where + ": " + query + ", limit " + std::to_string(limit));
        ASSERT_EQ(ranking.ranked_ids(db, match, limit).value(),
                  KeywordRanking::ranked_ids_by_statement(db, match, limit).value());
      }
    }
  }
};

TEST_F(RankingFixture, SameIdsAndTiesAsFts5AcrossWritesOfAnyConnection) {
  add_chunks(db.connection(), 600);
  expect_same_as_fts5("fresh");
  expect_same_as_fts5("cached lengths");

  // This connection's writes: new chunks, and the newest ones deleted and their ids
  // taken again by texts of other lengths.
  add_chunks(db.connection(), 50);
  expect_same_as_fts5("after own inserts");
  db.execute("DELETE FROM chunks WHERE id > 620").value();
  add_chunks(db.connection(), 40);
  expect_same_as_fts5("after own deletes and reused ids");

  // Another connection's (another process's) writes, the same way.
  vesk_core::testing::RawDb other(path);
  ASSERT_TRUE(other.exec("DELETE FROM chunks WHERE id > 600")) << other.error();
  add_chunks(other.connection(), 30);
  expect_same_as_fts5("after another connection's writes");
}

TEST_F(RankingFixture, QueryErrorsAreFts5s) {
  add_chunks(db.connection(), 10);
  const auto ours = ranking.ranked_ids(db, "\"unterminated", 10);
  const auto theirs = KeywordRanking::ranked_ids_by_statement(db, "\"unterminated", 10);
  ASSERT_FALSE(ours.has_value());
  ASSERT_FALSE(theirs.has_value());
  EXPECT_EQ(ours.error(), theirs.error());
}

}  // namespace
