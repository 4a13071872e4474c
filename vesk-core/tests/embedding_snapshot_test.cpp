// The store's in-memory copy of the vector table: the same ids, order and ties as
// sqlite-vec's own nearest-neighbour statement, and never stale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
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

// Through the store's connection or another program's.
void insert(sqlite3* connection, int64_t rowid, const Vector& v) {
  auto statement =
      vesk_core::db::Statement::prepare(connection, "INSERT INTO chunk_embeddings (rowid, embedding) VALUES (?1, ?2)")
          .value();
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
    insert(db.connection(), id, v);
    stored.push_back(std::move(v));
  }
  // Holes in the chunks, then rows written after them.
  for (int i = 0; i < 200; ++i)
    db.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", int64_t(1 + rng() % 3000)).value();
  for (int64_t id = 3001; id <= 3150; ++id) {
    stored.push_back(rng() % 2 ? sparse_grid(rng) : stored[rng() % stored.size()]);
    insert(db.connection(), id, stored.back());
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
  insert(db.connection(), 7, query);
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
  for (int64_t id = 1; id <= 50; ++id) insert(db.connection(), id, random_unit(rng));
  const auto before = nearest(query, 5);
  ASSERT_EQ(before.size(), 5u);

  vesk_core::testing::RawDb other(path);  // another program's commits look the same
  insert(other.connection(), 99, query);
  EXPECT_EQ(nearest(query, 1), std::vector<int64_t>{99});
  ASSERT_TRUE(other.exec("DELETE FROM chunk_embeddings WHERE rowid = 99")) << other.error();
  EXPECT_EQ(nearest(query, 5), before);

  // This connection's own writes do not move data_version.
  insert(db.connection(), 100, query);
  EXPECT_EQ(nearest(query, 1), std::vector<int64_t>{100});
  db.execute("DELETE FROM chunk_embeddings WHERE rowid = ?1", before[0]).value();
  EXPECT_EQ(nearest(query, 2), (std::vector<int64_t>{100, before[1]}));
}

// Writes between searches update the copy in place: only the chunks that changed, and
// the newest one (where sqlite-vec puts new vectors, also into a slot just freed), are
// read again; when the newest chunk is gone the whole copy is. Every answer equals the
// vector table's own.
TEST_F(SnapshotFixture, UpdatesInPlaceAfterWritesOfAnyConnection) {
  std::mt19937 rng(21);
  std::vector<Vector> queries;
  for (int q = 0; q < 12; ++q) queries.push_back(q % 2 ? sparse_grid(rng) : random_unit(rng));
  // The first search after a change reads `chunks` chunks from the table; every answer
  // is the table's own.
  const auto expect_same = [&](const std::string& where, size_t chunks) {
    nearest(queries.back(), 40);
    EXPECT_EQ(snapshot.chunks_read_last(), chunks) << where;
    for (const Vector& query : queries) {
      for (const int64_t k : {1, 40, 160}) {
        SCOPED_TRACE(where + ", k " + std::to_string(k));
        ASSERT_EQ(nearest(query, k), EmbeddingSnapshot::nearest_by_statement(db, query, k).value());
      }
    }
    EXPECT_EQ(snapshot.chunks_read_last(), 0u) << where;
  };
  db.execute_batch("BEGIN").value();
  for (int64_t id = 1; id <= 2500; ++id) insert(db.connection(), id, id % 3 ? random_unit(rng) : sparse_grid(rng));
  db.execute_batch("COMMIT").value();
  expect_same("loaded", 3);

  db.execute("DELETE FROM chunk_embeddings WHERE rowid = 10").value();  // in the oldest chunk
  expect_same("a hole in an old chunk", 2);

  // The same row id written again lands in the slot it left, with another vector.
  db.execute("DELETE FROM chunk_embeddings WHERE rowid = 2400").value();
  insert(db.connection(), 2400, queries[0]);
  expect_same("a vector rewritten into its own slot", 1);
  EXPECT_EQ(nearest(queries[0], 1), std::vector<int64_t>{2400});

  vesk_core::testing::RawDb other(path);
  for (int64_t id = 2501; id <= 2510; ++id) insert(other.connection(), id, random_unit(rng));
  expect_same("another connection's new vectors", 1);
  ASSERT_TRUE(other.exec("INSERT INTO projects (name) VALUES ('unrelated')")) << other.error();
  expect_same("a write elsewhere", 1);

  // The newest chunk emptied (and dropped): new vectors go to an older chunk's holes.
  ASSERT_TRUE(other.exec("DELETE FROM chunk_embeddings WHERE rowid > 2048")) << other.error();
  ASSERT_TRUE(other.exec("DELETE FROM chunk_embeddings WHERE rowid = 1500")) << other.error();
  insert(other.connection(), 1500, queries[1]);
  expect_same("the newest chunk gone", 2);
  EXPECT_EQ(snapshot.cached_vectors(), 2047u);
}

// Group vectors kept in a map, as the vector table would give them; counts reads.
class FakeChunks : public vesk_core::knowledge::RowSource {
 public:
  explicit FakeChunks(size_t slots) : slots_(slots) {}
  std::map<int64_t, Vector> rows;  // chunk key -> slots * kWidth floats
  size_t reads = 0;
  bool fail = false;
  bool read(int64_t key, size_t first_slot, std::span<float> out) override {
    ++reads;
    if (fail) return false;
    const Vector& all = rows.at(key);
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(first_slot * kWidth), out.size(), out.begin());
    return true;
  }

 private:
  size_t slots_;
};

// A table of `groups` groups of random vectors with holes, and the scalar loop's
// ranking of it for `query`: the ids of the 40 nearest, ties to the earlier group,
// then the higher slot.
struct RankedTable {
  vesk_core::knowledge::PackedEmbeddings packed;
  FakeChunks chunks;
  std::vector<int64_t> expected;

  RankedTable(size_t slots, size_t groups, const Vector& query, std::mt19937& rng)
      : packed(kWidth, slots), chunks(slots) {
    std::vector<std::pair<float, size_t>> ranked;  // (distance, tie rank)
    for (size_t g = 0; g < groups; ++g) {
      const auto key = static_cast<int64_t>(g + 7);
      packed.insert_group(g, key);
      std::vector<std::byte> validity((slots + 7) / 8);
      std::vector<int64_t> rowids(slots);
      Vector& rows = chunks.rows[key];
      for (size_t slot = 0; slot < slots; ++slot) {
        const Vector v = slot % 5 == 4 ? query : slot % 7 == 3 ? sparse_grid(rng) : random_unit(rng);
        rows.insert(rows.end(), v.begin(), v.end());
        rowids[slot] = static_cast<int64_t>(1000 * g + slot);
        if (slot % 9 == 2) continue;  // a hole
        validity[slot / 8] |= std::byte{1} << (slot % 8);
        float sum = 0.0f;
        for (size_t d = 0; d < kWidth; ++d) {
          const volatile float t = v[d] - query[d];  // no fused multiply-add here either
          const volatile float square = t * t;
          sum += square;
        }
        ranked.emplace_back(std::sqrt(sum), g * slots + (slots - 1 - slot));
      }
      packed.set_slots(g, validity, rowids);
    }
    std::sort(ranked.begin(), ranked.end());
    for (size_t i = 0; i < std::min<size_t>(ranked.size(), 40); ++i) {
      const size_t rank = ranked[i].second;
      expected.push_back(static_cast<int64_t>(1000 * (rank / slots) + (slots - 1 - rank % slots)));
    }
  }
};

// Every instruction set the scan is built for, forced in turn, gives the scalar
// loop's distances bit for bit (so its order and ties) on this processor, for groups
// of any size with holes, read from the table or from the copy.
TEST(PackedEmbeddings, EveryScanPathMatchesTheScalarLoopAndRefusesNaN) {
  using vesk_core::knowledge::PackedEmbeddings;
  using vesk_core::knowledge::ScanPath;
  const auto paths = vesk_core::knowledge::supported_scan_paths();
  ASSERT_EQ(paths.front(), ScanPath::baseline);
  EXPECT_EQ(paths.back(), vesk_core::knowledge::best_scan_path());
  for (const ScanPath path : paths) {
    SCOPED_TRACE("scan path " + std::to_string(static_cast<int>(path)));
    std::mt19937 rng(9);
    for (const size_t slots : {8u, 24u, 64u, 136u}) {
      const Vector query = random_unit(rng);
      RankedTable table(slots, 3, query, rng);
      EXPECT_EQ(table.packed.nearest(query, 40, table.chunks, 1, path), table.expected) << slots;
      EXPECT_EQ(table.packed.copied_groups(), 1u);
      EXPECT_EQ(table.packed.nearest(query, 40, table.chunks, 5, path), table.expected) << slots;
      EXPECT_EQ(table.packed.copied_groups(), 3u);
    }
    PackedEmbeddings packed(kWidth, 8);
    packed.insert_group(0, 1);
    FakeChunks chunks(8);
    chunks.rows[1] = Vector(8 * kWidth, 0.1f);
    chunks.rows[1][kWidth + 3] = std::numeric_limits<float>::quiet_NaN();
    packed.set_slots(0, std::vector<std::byte>{std::byte{3}}, std::vector<int64_t>(8, 5));
    EXPECT_FALSE(packed.nearest(Vector(kWidth, 0.0f), 1, chunks, 0, path).has_value());
    EXPECT_FALSE(packed.nearest(Vector(kWidth, 0.0f), 1, chunks, 1, path).has_value());
  }
}

// The copy fills a few groups per search; a group whose slots change is read again on
// its own; a group that cannot be read is not kept.
TEST(PackedEmbeddings, FillsTheCopyWithinABudgetAndReadsChangedGroupsAgain) {
  std::mt19937 rng(4);
  const Vector query = random_unit(rng);
  RankedTable table(64, 12, query, rng);
  auto& chunks = table.chunks;
  for (const size_t reads_expected : {12u, 7u, 2u, 0u}) {
    chunks.reads = 0;
    ASSERT_EQ(table.packed.nearest(query, 40, chunks, 5), table.expected);
    EXPECT_EQ(chunks.reads, reads_expected);  // one read of 64 slots per group
  }
  EXPECT_EQ(table.packed.copied_groups(), 12u);

  // Group 3 changes: the new vector comes from the table, every other from the copy.
  const size_t slot = 5;  // valid in the table above
  const Vector fresh = random_unit(rng);
  std::copy(fresh.begin(), fresh.end(), chunks.rows[10].begin() + slot * kWidth);
  std::vector<int64_t> rowids(table.packed.rowids(3).begin(), table.packed.rowids(3).end());
  rowids[slot] = 99;
  table.packed.set_slots(3, table.packed.validity(3), rowids);
  chunks.reads = 0;
  EXPECT_EQ(table.packed.nearest(fresh, 1, chunks, 0), std::vector<int64_t>{99});
  EXPECT_EQ(chunks.reads, 1u);
  EXPECT_EQ(table.packed.copied_groups(), 11u);

  chunks.fail = true;
  EXPECT_FALSE(table.packed.nearest(fresh, 1, chunks, 5).has_value());
  EXPECT_EQ(table.packed.copied_groups(), 11u);
  chunks.fail = false;
  EXPECT_EQ(table.packed.nearest(fresh, 1, chunks, 5), std::vector<int64_t>{99});
  EXPECT_EQ(table.packed.copied_groups(), 12u);
}

// Prefetching fills the copy a budget of storage chunks at a time, with no query; then a
// search reads nothing from the table and answers as the table does. A write after it
// is seen by the next prefetch, which reads only the newest chunk again.
TEST_F(SnapshotFixture, PrefetchFillsTheCopyInBoundedSteps) {
  std::mt19937 rng(8);
  EXPECT_TRUE(snapshot.prefetch(db, 2).value());  // nothing to copy
  db.execute_batch("BEGIN").value();
  for (int64_t id = 1; id <= 2500; ++id) insert(db.connection(), id, random_unit(rng));  // three storage chunks
  db.execute_batch("COMMIT").value();
  EXPECT_FALSE(snapshot.prefetch(db, 2).value());
  EXPECT_TRUE(snapshot.prefetch(db, 2).value());
  EXPECT_TRUE(snapshot.prefetch(db, 2).value());
  const Vector query = random_unit(rng);
  EXPECT_EQ(nearest(query, 40), EmbeddingSnapshot::nearest_by_statement(db, query, 40).value());
  EXPECT_EQ(snapshot.chunks_read_last(), 0u);

  insert(db.connection(), 2501, query);
  EXPECT_TRUE(snapshot.prefetch(db, 1).value());
  EXPECT_EQ(nearest(query, 1), std::vector<int64_t>{2501});
  EXPECT_EQ(snapshot.chunks_read_last(), 0u);
}

// A fresh handle's preparation loads the model and runs it once, and fills the copy; its
// searches need no second model.
TEST(EmbeddingSnapshotSearch, PreparingASearchLoadsTheModelAndTheCopy) {
  StoreFixture f;
  f.dictation("first dictation about budgets");
  f.store->index_pending(f.models()).value();
  auto log = std::make_shared<vesk_core::testing::FakeModelLog>();
  auto reader =
      vesk_core::ffi::VeskStore::open_read_only(f.path.string(), vesk_core::testing::fake_factory(log)).value();
  reader->prepare_embedder(f.models());
  EXPECT_EQ(log->creations, 1);
  EXPECT_EQ(log->calls, 1);
  EXPECT_EQ(log->last_cache_dir, f.models());
  EXPECT_TRUE(reader->prepare_vectors(4).value());
  EXPECT_EQ(reader->search("zzz", std::nullopt, std::nullopt, 10, f.models()).value().size(), 1u);
  EXPECT_EQ(log->creations, 1);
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
