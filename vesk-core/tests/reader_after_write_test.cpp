// A reader's rankings (vesk-mcp's read-only connection) after the app's writes: the
// keyword ids are FTS5's ORDER BY rank and the vector ids the vector table's own
// statement, ties included, on the reader's first search after each write and after.
#include <gtest/gtest.h>

#include <random>

#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"
#include "vesk-core/src/ffi/KeywordRanking.hpp"
#include "vesk-core/src/knowledge/search_ranking.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::db::Db;
using vesk_core::ffi::EmbeddingSnapshot;
using vesk_core::ffi::KeywordRanking;
using vesk_core::testing::bag_of_words_vector;
using vesk_core::testing::RawDb;
using vesk_core::testing::StoreFixture;

// Texts of a few words from a small vocabulary, so that many rows score alike and
// many vectors coincide.
class Texts {
 public:
  std::string next() {
    static const char* const kWords[] = {"the", "budget", "review", "plan", "tier", "roadmap", "launch", "notes"};
    std::string text;
    const size_t words = 1 + rng_() % 9;
    for (size_t i = 0; i < words; ++i) text += std::string(i ? " " : "") + kWords[rng_() % 8];
    return text;
  }

 private:
  std::mt19937 rng_{17};
};

struct ReaderAfterWrite : ::testing::Test {
  StoreFixture writer;
  Texts texts;
  Db reader_db = [this] {
    // More dictations than one storage chunk of the vector table holds (1,024).
    RawDb raw(writer.path);
    raw.exec("BEGIN");
    for (int i = 0; i < 1100; ++i) {
      raw.exec("INSERT INTO sessions (kind, started_at) VALUES ('dictation', 'x')");
      raw.exec("INSERT INTO segments (session_id, t_start_ms, t_end_ms, text) VALUES (last_insert_rowid(), 0, 1, '" +
               texts.next() + "')");
    }
    raw.exec("COMMIT");
    writer.store->index_pending(writer.models()).value();
    return Db::open_read_only(writer.path.string()).value();
  }();
  KeywordRanking keywords;
  EmbeddingSnapshot vectors;

  void expect_reader_ranks_as_the_statements(const std::string& where) {
    const std::vector<std::string> queries = {"the", "budget review", "plan the tier", "launch", "roadmap notes"};
    // Twice: the first search after the write refreshes what the reader keeps.
    for (int round = 0; round < 2; ++round) {
      for (const auto& query : queries) {
        const std::string match = vesk_core::knowledge::escape_fts_query(query);
        const auto vector = bag_of_words_vector(query);
        for (const int64_t limit : {1, 40, 160}) {
          SCOPED_TRACE(where + ": " + query + ", limit " + std::to_string(limit));
          ASSERT_EQ(keywords.ranked_ids(reader_db, match, limit).value(),
                    KeywordRanking::ranked_ids_by_statement(reader_db, match, limit).value());
          ASSERT_EQ(vectors.nearest(reader_db, vector, limit).value(),
                    EmbeddingSnapshot::nearest_by_statement(reader_db, vector, limit).value());
        }
      }
    }
  }
  int64_t newest_session() { return std::stoll(writer.sql("SELECT max(id) FROM sessions")); }
};

TEST_F(ReaderAfterWrite, RanksAsTheStatementsAfterEachWrite) {
  expect_reader_ranks_as_the_statements("before any write");
  ASSERT_EQ(vectors.cached_vectors(), 1100u);  // the answers came from the copy

  writer.dictation("launch plan for the roadmap review");
  writer.store->index_pending(writer.models()).value();
  expect_reader_ranks_as_the_statements("a session added");

  writer.store->delete_dictation(5).value();
  writer.store->index_pending(writer.models()).value();
  expect_reader_ranks_as_the_statements("a session deleted from the oldest storage chunk");

  // The newest session deleted and another recorded: its chunk takes the deleted
  // chunk's id, with a text of another length, and its vector the slot just freed.
  const std::string newest_chunk = writer.sql("SELECT max(id) FROM chunks");
  const std::string slot_sql =
      "SELECT chunk_id || ':' || chunk_offset FROM chunk_embeddings_rowids WHERE rowid = " + newest_chunk;
  const std::string slot = writer.sql(slot_sql);
  writer.store->delete_dictation(newest_session()).value();
  writer.dictation("notes notes budget tier tier tier the launch");
  writer.store->index_pending(writer.models()).value();
  ASSERT_EQ(writer.sql("SELECT max(id) FROM chunks"), newest_chunk);
  ASSERT_EQ(writer.sql(slot_sql), slot);
  expect_reader_ranks_as_the_statements("a chunk id and its vector slot taken again");

  // A chunk of the oldest storage chunk embedded again (its vector moves to the newest).
  ASSERT_TRUE(RawDb(writer.path).exec("DELETE FROM chunk_embeddings WHERE rowid = 40"));
  writer.store->index_pending(writer.models()).value();
  expect_reader_ranks_as_the_statements("a chunk embedded again");
  EXPECT_EQ(vectors.cached_vectors(), 1100u);
}

}  // namespace
