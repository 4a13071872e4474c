// Vectors written straight into sqlite-vec's storage tables leave exactly what its own
// INSERTs leave, so that its statements (and the store's copy) read them alike.
#include "vesk-core/src/ffi/chunk_embedding_writes.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"

namespace {

using vesk_core::db::Db;
using vesk_core::ffi::ChunkEmbedding;

constexpr const char* kModel = "bge-small-en-v1.5";

std::vector<float> random_vector(int64_t seed) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> v(384);
  for (float& x : v) x = uniform(rng);
  return v;
}

// Every row of a statement, each value typed: "NULL", "i:…", "r:…", "t:…", "b:" + bytes.
std::string dump(const Db& db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.connection(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return "ERROR: " + std::string(sqlite3_errmsg(db.connection()));
  std::string out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
          out += "NULL";
          break;
        case SQLITE_INTEGER:
          out += "i:" + std::to_string(sqlite3_column_int64(statement, c));
          break;
        case SQLITE_FLOAT: {
          char exact[32];
          std::snprintf(exact, sizeof exact, "r:%.17g", sqlite3_column_double(statement, c));
          out += exact;
          break;
        }
        case SQLITE_TEXT:
          out += "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
          break;
        default:
          out += "b:";
          out.append(static_cast<const char*>(sqlite3_column_blob(statement, c)),
                     static_cast<size_t>(sqlite3_column_bytes(statement, c)));
      }
      out += '|';
    }
    out += '\n';
  }
  sqlite3_finalize(statement);
  return out;
}

// Two stores given the same operations: `direct` stores batches through
// store_chunk_embeddings, `plain` row by row through sqlite-vec's INSERT (a DELETE
// first for an id already stored); deletes go through sqlite-vec on both.
struct TwoStores {
  Db direct = Db::open_in_memory().value();
  Db plain = Db::open_in_memory().value();

  void store(const std::vector<int64_t>& ids, int64_t version = 0) {
    std::vector<std::vector<float>> vectors;
    std::vector<ChunkEmbedding> rows;
    for (const int64_t id : ids) vectors.push_back(random_vector(id * 7 + version));
    for (size_t i = 0; i < ids.size(); ++i) rows.push_back({ids[i], ids[i] / 3 + version, ids[i] % 4, vectors[i]});
    ASSERT_TRUE(direct.transaction([&] { return vesk_core::ffi::store_chunk_embeddings(direct, kModel, rows); }));
    for (const auto& row : rows) {
      ASSERT_TRUE(plain.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", row.chunk_id));
      auto insert = plain.prepare(
          "INSERT INTO chunk_embeddings (rowid, embedding, model_id, session_id, project_id)"
          " VALUES (?1, ?2, ?3, ?4, ?5)");
      ASSERT_TRUE(insert);
      for (auto bound :
           {insert->bind(1, row.chunk_id), insert->bind_blob(2, vesk_core::knowledge::embedding_to_blob(row.embedding)),
            insert->bind(3, kModel), insert->bind(4, row.session_id), insert->bind(5, row.project_id)})
        ASSERT_TRUE(bound);
      ASSERT_TRUE(insert->execute());
    }
  }
  void remove(const std::vector<int64_t>& ids) {
    for (const int64_t id : ids) {
      ASSERT_TRUE(direct.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", id));
      ASSERT_TRUE(plain.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", id));
    }
  }
  // The storage tables, the table as sqlite-vec reads it, and its nearest neighbours.
  void expect_same(const std::string& step) {
    for (const std::string sql : {
             "SELECT chunk_id, size, validity, rowids FROM chunk_embeddings_chunks ORDER BY chunk_id",
             "SELECT rowid, id, chunk_id, chunk_offset FROM chunk_embeddings_rowids ORDER BY rowid",
             "SELECT rowid, vectors FROM chunk_embeddings_vector_chunks00 ORDER BY rowid",
             "SELECT rowid, value00, value01, value02 FROM chunk_embeddings_auxiliary ORDER BY rowid",
             "SELECT name, seq FROM sqlite_sequence ORDER BY name",
             "SELECT rowid, embedding, model_id, session_id, project_id FROM chunk_embeddings ORDER BY rowid",
         }) {
      const std::string expected = dump(plain, sql);
      EXPECT_FALSE(expected.starts_with("ERROR")) << expected;
      EXPECT_TRUE(dump(direct, sql) == expected) << step << ": " << sql;
    }
    for (int64_t query = 0; query < 3; ++query) {
      const auto blob = vesk_core::knowledge::embedding_to_blob(random_vector(-query));
      const std::string knn = "SELECT rowid, distance FROM chunk_embeddings WHERE embedding MATCH x'" + hex(blob) +
                              "' AND k = 40 ORDER BY distance";
      EXPECT_EQ(dump(direct, knn), dump(plain, knn)) << step;
    }
  }
  static std::string hex(const std::vector<std::byte>& bytes) {
    std::string out;
    char two[3];
    for (const std::byte b : bytes) {
      std::snprintf(two, sizeof two, "%02x", std::to_integer<unsigned>(b));
      out += two;
    }
    return out;
  }
};

std::vector<int64_t> ids_from(int64_t first, int64_t count) {
  std::vector<int64_t> ids;
  for (int64_t id = first; id < first + count; ++id) ids.push_back(id);
  return ids;
}

TEST(ChunkEmbeddingWrites, LeaveWhatSqliteVecsOwnInsertsLeave) {
  TwoStores stores;
  stores.store(ids_from(1, 1000));
  stores.expect_same("first storage chunk, not yet full");

  // Holes in the only storage chunk, then a batch that fills them, the chunk's end,
  // and runs into the next one (started by sqlite-vec) across the 1,024 boundary.
  stores.remove({10, 20, 999});
  stores.store(ids_from(1001, 300));
  stores.expect_same("holes filled, second storage chunk started");

  // An id stored already (replaced, its old slot freed in the older chunk) amid new ones,
  // not in id order.
  stores.store({2005, 500, 2001}, 1);
  stores.expect_same("replaced row");

  // The newest storage chunk emptied is dropped: new rows go to the older chunk's
  // hole first, then to a third chunk.
  std::vector<int64_t> second_chunk = ids_from(1025, 1300 - 1025 + 1);
  second_chunk.insert(second_chunk.end(), {2005, 500, 2001});
  stores.remove(second_chunk);
  stores.store(ids_from(3000, 40));
  stores.expect_same("emptied newest chunk");

  // sqlite-vec's own statements go on from what was written directly.
  stores.store({2}, 2);
  stores.remove({3001, 5});
  stores.store(ids_from(4000, 3));
  stores.expect_same("sqlite-vec's statements after direct writes");
}

TEST(ChunkEmbeddingWrites, VectorOfAnotherWidthIsRefusedAndNothingIsStored) {
  Db db = Db::open_in_memory().value();
  const auto good = random_vector(1);
  const std::vector<float> short_vector(3, 0.5f);
  ASSERT_TRUE(db.transaction([&] {
    const std::vector<ChunkEmbedding> rows = {{1, 1, 0, good}};
    return vesk_core::ffi::store_chunk_embeddings(db, kModel, rows);
  }));
  const std::vector<ChunkEmbedding> rows = {{2, 1, 0, good}, {3, 1, 0, short_vector}};
  auto failed = db.transaction([&] { return vesk_core::ffi::store_chunk_embeddings(db, kModel, rows); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("Dimension mismatch"), std::string::npos) << failed.error().message;
  EXPECT_EQ(dump(db, "SELECT rowid FROM chunk_embeddings ORDER BY rowid"), "i:1|\n");
}

}  // namespace
