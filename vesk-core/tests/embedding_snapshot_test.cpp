// The store's in-memory copy of the vector table: the same ids, order and ties as
// sqlite-vec's own nearest-neighbour statement, and never stale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"
#include "vesk-core/src/knowledge/PackedEmbeddings.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::db::Db;
using vesk_core::ffi::EmbeddingSnapshot;
using vesk_core::testing::StoreFixture;
using Vector = std::vector<float>;

constexpr size_t kWidth = 384;

Vector random_unit(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  Vector v(kWidth);
  float norm = 0.0f;
  for (float& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// A few components of ±0.25: sums of squares are exact, so many distances tie.
Vector sparse_grid(std::mt19937& rng) {
  Vector v(kWidth, 0.0f);
  for (int i = 0; i < 4; ++i) v[rng() % 12] = rng() % 2 ? 0.25f : -0.25f;
  return v;
}

void insert(Db& db, int64_t rowid, const Vector& v) {
  auto statement = db.prepare("INSERT INTO chunk_embeddings (rowid, embedding) VALUES (?1, ?2)").value();
  statement.bind(1, rowid).value();
  statement.bind_blob(2, vesk_core::knowledge::embedding_to_blob(v)).value();
  statement.execute().value();
}

struct SnapshotFixture : ::testing::Test {
  vesk::testing::TempDir dir;
  std::string path = (dir / "vesk.sqlite").string();
  Db db = Db::open(path).value();
  EmbeddingSnapshot snapshot;

  std::vector<int64_t> nearest(const Vector& query, int64_t k) { return snapshot.nearest(db, query, k).value(); }
};

TEST_F(SnapshotFixture, SameIdsOrderAndTiesAsTheVectorTable) {
  std::mt19937 rng(11);
  std::vector<Vector> stored;
  db.execute_batch("BEGIN").value();
  // Several storage chunks, with exact duplicates inside and across them.
  for (int64_t id = 1; id <= 3000; ++id) {
    const unsigned pick = rng() % 10;
    Vector v = pick < 6 ? random_unit(rng) : pick < 9 ? sparse_grid(rng) : stored[rng() % stored.size()];
    insert(db, id, v);
    stored.push_back(std::move(v));
  }
  // Holes in the chunks, then rows written after them.
  for (int i = 0; i < 200; ++i)
    db.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", int64_t(1 + rng() % 3000)).value();
  for (int64_t id = 3001; id <= 3150; ++id) {
    stored.push_back(rng() % 2 ? sparse_grid(rng) : stored[rng() % stored.size()]);
    insert(db, id, stored.back());
  }
  db.execute_batch("COMMIT").value();
  const auto live = std::stoll(vesk_core::testing::RawDb(path).column("SELECT count(*) FROM chunk_embeddings"));

  for (int q = 0; q < 90; ++q) {
    const Vector query = q % 3 == 0 ? random_unit(rng) : q % 3 == 1 ? sparse_grid(rng) : stored[rng() % stored.size()];
    for (const int64_t k : {1, 40, 160, 4096}) {
      SCOPED_TRACE("query " + std::to_string(q) + ", k " + std::to_string(k));
      ASSERT_EQ(nearest(query, k), EmbeddingSnapshot::nearest_by_statement(db, query, k).value());
    }
  }
  // The answers above came from the copy, not from the statement it falls back to.
  EXPECT_EQ(snapshot.cached_vectors(), static_cast<size_t>(live));
}

TEST_F(SnapshotFixture, EmptyTableAndQueriesTheCopyCannotAnswer) {
  std::mt19937 rng(3);
  const Vector query = random_unit(rng);
  EXPECT_TRUE(nearest(query, 40).empty());
  insert(db, 7, query);
  EXPECT_EQ(nearest(query, 40), std::vector<int64_t>{7});
  EXPECT_EQ(snapshot.cached_vectors(), 1u);
  // A NaN query, a query of the wrong width and k beyond the table's limit go to
  // the statement, and its answer or error is the result.
  Vector nan_query = query;
  nan_query[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(snapshot.nearest(db, nan_query, 40), EmbeddingSnapshot::nearest_by_statement(db, nan_query, 40));
  const Vector narrow(8, 0.5f);
  EXPECT_FALSE(snapshot.nearest(db, narrow, 40).has_value());
  EXPECT_EQ(snapshot.nearest(db, query, 5000), EmbeddingSnapshot::nearest_by_statement(db, query, 5000));
  EXPECT_FALSE(snapshot.nearest(db, query, 5000).has_value());
}

TEST_F(SnapshotFixture, SeesWritesOfThisAndOtherConnections) {
  std::mt19937 rng(5);
  const Vector query = random_unit(rng);
  for (int64_t id = 1; id <= 50; ++id) insert(db, id, random_unit(rng));
  const auto before = nearest(query, 5);
  ASSERT_EQ(before.size(), 5u);

  Db other = Db::open(path).value();  // another process's commits look the same
  insert(other, 99, query);
  EXPECT_EQ(nearest(query, 1), std::vector<int64_t>{99});
  other.execute("DELETE FROM chunk_embeddings WHERE rowid = 99").value();
  EXPECT_EQ(nearest(query, 5), before);

  // This connection's own writes do not move data_version.
  insert(db, 100, query);
  EXPECT_EQ(nearest(query, 1), std::vector<int64_t>{100});
  db.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", before[0]).value();
  EXPECT_EQ(nearest(query, 2), (std::vector<int64_t>{100, before[1]}));
}

// Every instruction set the scan is built for, forced in turn, gives the scalar
// loop's distances bit for bit (so its order and ties) on this processor.
TEST(PackedEmbeddings, EveryScanPathMatchesTheScalarLoopAndRefusesNaN) {
  using vesk_core::knowledge::ScanPath;
  const auto paths = vesk_core::knowledge::supported_scan_paths();
  ASSERT_EQ(paths.front(), ScanPath::baseline);
  EXPECT_EQ(paths.back(), vesk_core::knowledge::best_scan_path());
  for (const ScanPath path : paths) {
    SCOPED_TRACE("scan path " + std::to_string(static_cast<int>(path)));
    std::mt19937 rng(9);
    for (const size_t count : {1u, 15u, 17u, 65u, 130u}) {
      vesk_core::knowledge::PackedEmbeddings packed(kWidth, count);
      std::vector<std::pair<float, size_t>> expected;
      const Vector query = random_unit(rng);
      for (size_t i = 0; i < count; ++i) {
        const Vector v = i % 5 == 4 ? query : i % 7 == 3 ? sparse_grid(rng) : random_unit(rng);
        packed.append(static_cast<int64_t>(1000 + i), v);
        float sum = 0.0f;
        for (size_t d = 0; d < kWidth; ++d) {
          const volatile float t = v[d] - query[d];  // no fused multiply-add here either
          const volatile float square = t * t;
          sum += square;
        }
        expected.emplace_back(std::sqrt(sum), i);
      }
      std::sort(expected.begin(), expected.end());
      std::vector<int64_t> ids;
      for (size_t i = 0; i < std::min<size_t>(count, 20); ++i)
        ids.push_back(static_cast<int64_t>(1000 + expected[i].second));
      EXPECT_EQ(packed.nearest(query, 20, path), ids) << count;
    }
    vesk_core::knowledge::PackedEmbeddings packed(kWidth, 2);
    Vector broken(kWidth, 0.1f);
    packed.append(1, broken);
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    packed.append(2, broken);
    EXPECT_FALSE(packed.nearest(Vector(kWidth, 0.0f), 1, path).has_value());
  }
}

// Indexing through the same store is a write of its own connection: the next search
// ranks the new chunk by vector. "zzz" matches no text, so every hit is a vector hit.
TEST(EmbeddingSnapshotSearch, SearchSeesChunksIndexedByTheSameStore) {
  StoreFixture f;
  f.dictation("first dictation about budgets");
  f.store->index_pending(f.models()).value();
  EXPECT_EQ(f.store->search("zzz", std::nullopt, std::nullopt, 10, f.models()).value().size(), 1u);
  f.dictation("second dictation about picnics");
  f.store->index_pending(f.models()).value();
  EXPECT_EQ(f.store->search("zzz", std::nullopt, std::nullopt, 10, f.models()).value().size(), 2u);
}

}  // namespace
