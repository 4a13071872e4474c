// index_pending with a deterministic fake model.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/Patience.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::testing::RawDb;
using vesk_core::testing::StoreFixture;

TEST(Indexing, ChunksAndEmbedsEachSessionOnce) {
  StoreFixture f;
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 0u);
  EXPECT_EQ(f.log->creations, 0);  // nothing to embed: no model load

  // The spaces at both ends must be gone from the stored chunk and from the text handed to the
  // model, while the accented letters come through unchanged.
  const int64_t id = f.dictation("  Send the quarterly report to Dana ünïcode  ");
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 1u);
  EXPECT_EQ(f.sql("SELECT session_id || '|' || pos || '|' || text || '|' || token_count FROM chunks"),
            std::to_string(id) + "|0|Send the quarterly report to Dana ünïcode|10");
  // The 0 is the project of a session that was never assigned to one. The length is in bytes: 384
  // floats of 4 bytes make 1536.
  EXPECT_EQ(f.sql("SELECT model_id || '|' || session_id || '|' || project_id || '|' || length(embedding)"
                  " FROM chunk_embeddings"),
            "bge-small-en-v1.5|" + std::to_string(id) + "|0|1536");
  EXPECT_EQ(f.log->last_texts, std::vector<std::string>{"Send the quarterly report to Dana ünïcode"});
  EXPECT_EQ(f.log->last_cache_dir, f.models());
  // The chunk already has its vector, so the second call returns 0 and the model's call count
  // stays at 1.
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 0u);
  EXPECT_EQ(f.log->calls, 1);
}

TEST(Indexing, MeetingTextCarriesSpeakerNamesAndProject) {
  StoreFixture f;
  const int64_t project = f.store->create_project("P", std::nullopt).value();
  const int64_t meeting =
      f.store
          ->record_meeting("M", "s", "e", std::nullopt,
                           {{"Ann", 0, 1, "Hello", {}}, {"Ann", 1, 2, "there", {}}, {"Bob", 2, 3, "Hi", {}}})
          .value();
  // Assigned before indexing, because the project id is expected in the vector's row as well, not
  // just in the session's.
  ASSERT_TRUE(f.store->assign_session(meeting, project).has_value());
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 1u);
  // The model sees a different text from the one stored: Ann's two segments in a row become one
  // line under her name and Bob gets his own, while the chunk keeps only the spoken words, "Hello
  // there Hi".
  EXPECT_EQ(f.log->last_texts, std::vector<std::string>{"Ann: Hello there\nBob: Hi"});
  EXPECT_EQ(f.sql("SELECT text FROM chunks"), "Hello there Hi");
  EXPECT_EQ(f.sql("SELECT project_id FROM chunk_embeddings"), std::to_string(project));
}

TEST(Indexing, WithoutAModelChunksLandAndAreEmbeddedLater) {
  StoreFixture f;
  f.dictation("remember the milk");
  const std::string missing = (f.dir / "missing").string();
  auto failed = f.store->index_pending(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "embedding model unavailable: model not cached");
  // Chunks and their full-text entries outlast the failed model load, so keyword search finds
  // "milk" before there is a vector.
  EXPECT_EQ(f.sql("SELECT count(*) FROM chunks"), "1");
  EXPECT_EQ(f.sql("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'milk'"), "1");
  EXPECT_EQ(f.sql("SELECT count(*) FROM chunk_embeddings"), "0");

  // Nothing is left to cut here, yet the result is 1: chunks that lack a vector are picked up
  // again, not just those cut in the same call.
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 1u);
  EXPECT_EQ(f.sql("SELECT count(*) FROM chunk_embeddings"), "1");
}

class CountingModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  // Reports success with no vectors at all, whatever it is given, so only a check of the count
  // against the chunks sent can catch it.
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string>) override {
    return std::vector<std::vector<float>>{};
  }
};

TEST(Indexing, VectorCountMismatchWritesNothing) {
  vesk::testing::TempDir dir;
  auto store =
      vesk_core::ffi::VeskStore::open(
          (dir / "v.sqlite").string(),
          [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
            return std::make_unique<CountingModel>();
          })
          .value();
  store->record_dictation("a", {}, {}, "s", "e", 1).value();
  store->record_dictation("b", {}, {}, "s", "e", 1).value();
  auto failed = store->index_pending((dir / "models").string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "embedder returned 0 vectors for 2 chunks");
  EXPECT_EQ(RawDb(dir / "v.sqlite").column("SELECT count(*) FROM chunk_embeddings"), "0");
}

// The newest chunk's id is handed out again after its dictation is deleted; the
// new chunk must get its own vector, not inherit the deleted one's.
TEST(Indexing, OrphanVectorsAreRemovedBeforeChunkIdsAreReused) {
  StoreFixture f;
  f.dictation("alpha words");
  // Recorded second so that its chunk has the highest id. SQLite hands out the highest rowid plus
  // one, so only a deleted last row gets its id used again.
  const int64_t doomed = f.dictation("budget meeting notes");
  ASSERT_EQ(f.store->index_pending(f.models()).value(), 2u);
  const std::string doomed_chunk = f.sql("SELECT id FROM chunks WHERE session_id = " + std::to_string(doomed));

  ASSERT_TRUE(f.store->delete_dictation(doomed).has_value());
  EXPECT_EQ(f.sql("SELECT count(*) FROM chunk_embeddings"), "2");  // the orphan stays until indexing
  const int64_t fresh = f.dictation("holiday plans");
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 1u);
  // An ASSERT because the checks below depend on it: if the new chunk had another id, they would
  // say nothing about an inherited vector.
  ASSERT_EQ(f.sql("SELECT id FROM chunks WHERE session_id = " + std::to_string(fresh)), doomed_chunk);
  EXPECT_EQ(f.log->last_texts, std::vector<std::string>{"holiday plans"});
  EXPECT_EQ(f.sql("SELECT session_id FROM chunk_embeddings WHERE rowid = " + doomed_chunk), std::to_string(fresh));
  // Still two rows: the one for "alpha words" and the new one, which took the orphan's place.
  EXPECT_EQ(f.sql("SELECT count(*) FROM chunk_embeddings"), "2");

  // Deleting with nothing new to chunk: the next call removes the orphan.
  ASSERT_TRUE(f.store->delete_dictation(fresh).has_value());
  // The result is 0 although a row is deleted, since removing orphans does not count as indexing.
  EXPECT_EQ(f.store->index_pending(f.models()).value(), 0u);
  EXPECT_EQ(f.sql("SELECT count(*) FROM chunk_embeddings"), "1");
}

// Fails every embedding call after the first `good` ones.
struct FailingLater {
  std::atomic<int> calls{0};
  std::atomic<int> good{0};
};

class FailingLaterModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  explicit FailingLaterModel(std::shared_ptr<FailingLater> state) : state_(std::move(state)) {}
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    // Counts the call first, then compares: with good at 1, call 1 passes (1 > 1 is false) and
    // call 2 fails (2 > 1).
    if (++state_->calls > state_->good) return std::unexpected(std::string("out of memory"));
    std::vector<std::vector<float>> vectors;
    for (const auto& text : texts) vectors.push_back(vesk_core::testing::bag_of_words_vector(text));
    return vectors;
  }

 private:
  // Shared with the test, which changes the limit and reads the count after the store has taken
  // ownership of the model.
  std::shared_ptr<FailingLater> state_;
};

// A backlog is embedded and stored batch by batch (memory holds one batch): a failure
// keeps the batches stored before it, and the next call embeds only the rest.
TEST(Indexing, EmbedsALargeBacklogBatchByBatch) {
  vesk::testing::TempDir dir;
  auto state = std::make_shared<FailingLater>();
  state->good = 1;
  auto store =
      vesk_core::ffi::VeskStore::open(
          (dir / "v.sqlite").string(),
          [&](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
            return std::make_unique<FailingLaterModel>(state);
          })
          .value();
  for (int i = 0; i < 600; ++i) store->record_dictation("note " + std::to_string(i), {}, {}, "s", "e", 1).value();
  auto failed = store->index_pending((dir / "models").string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "embedding failed: out of memory");
  EXPECT_EQ(RawDb(dir / "v.sqlite").column("SELECT count(*) FROM chunks"), "600");
  // The 600 chunks go in batches of 256, 256 and 88. The first is stored, the second fails, and
  // the third is never tried. A highest rowid of 256 among 256 rows shows that chunks are taken in
  // id order.
  EXPECT_EQ(RawDb(dir / "v.sqlite").column("SELECT count(*) FROM chunk_embeddings"), "256");
  EXPECT_EQ(RawDb(dir / "v.sqlite").column("SELECT max(rowid) FROM chunk_embeddings"), "256");

  state->good = 100;
  // The failed run left the count at 2. Starting from 0 makes the check below count only this
  // run's batches, 256 and 88.
  state->calls = 0;
  EXPECT_EQ(store->index_pending((dir / "models").string()).value(), 344u);
  EXPECT_EQ(state->calls.load(), 2);  // 344 chunks: two batches
  EXPECT_EQ(RawDb(dir / "v.sqlite").column("SELECT count(*) FROM chunk_embeddings"), "600");
}

// A model that holds its caller until the test lets it go.
class GatedModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  GatedModel(std::promise<void>& entered, std::shared_future<void> release) : entered_(entered), release_(release) {}
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    // A promise can be set only once and throws the second time, and this test embeds twice. A
    // plain bool is enough because the second call starts after the first has been joined.
    if (!signalled_) entered_.set_value();
    signalled_ = true;
    release_.wait();
    std::vector<std::vector<float>> vectors;
    for (const auto& text : texts) vectors.push_back(vesk_core::testing::bag_of_words_vector(text));
    return vectors;
  }

 private:
  std::promise<void>& entered_;
  std::shared_future<void> release_;
  bool signalled_ = false;
};

// Embedding runs with the connection lock released: recording and listing go on
// while the model works, and a session recorded meanwhile waits for the next call.
TEST(Indexing, StoreStaysUsableWhileChunksAreEmbedded) {
  vesk::testing::TempDir dir;
  // Declared before the store so that they outlive it: the model holds a reference to `entered`.
  std::promise<void> entered, release;
  auto store =
      vesk_core::ffi::VeskStore::open(
          (dir / "v.sqlite").string(),
          [&](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
            // Can run only once, as a second get_future on the same promise throws. The last
            // index_pending of this test therefore relies on the store keeping the model it made.
            return std::make_unique<GatedModel>(entered, release.get_future().share());
          })
          .value();
  store->record_dictation("first words", {}, {}, "s", "e", 1).value();
  // Needs launch::async: a deferred call would not start until get(), and the wait on `entered`
  // below would never end.
  auto indexing = std::async(std::launch::async, [&] { return store->index_pending((dir / "models").string()); });
  entered.get_future().wait();

  // EXPECT, not ASSERT: returning early would destroy `indexing`, whose destructor waits for a
  // thread that is itself still waiting for `release`.
  EXPECT_TRUE(store->record_dictation("second words", {}, {}, "s", "e", 1).has_value());
  EXPECT_EQ(store->list_sessions({}, {}, 10, 0).value().size(), 2u);
  release.set_value();
  // One, not two: the second dictation came after this call had picked its chunks. The gate stays
  // open from here on, so the last call does not block.
  EXPECT_EQ(indexing.get().value(), 1u);
  EXPECT_EQ(RawDb(dir / "v.sqlite").column("SELECT count(*) FROM chunk_embeddings"), "1");
  EXPECT_EQ(store->index_pending((dir / "models").string()).value(), 1u);
}

}  // namespace

namespace {

// Cutting many sessions into chunks holds the store a step at a time: a dictation stored
// meanwhile (the app storing kept dictations while it indexes) goes between two steps,
// never after the whole pass.
TEST(Indexing, ADictationStoredWhileManySessionsAreChunkedGoesBetweenTwoSteps) {
  StoreFixture f;
  // Five steps for 2500 sessions means 500 to a step. The number has to span several steps, or
  // there would be no gap for the dictation to go into.
  constexpr int kSessions = 2500;  // five steps
  ASSERT_TRUE(RawDb(f.path).exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kSessions) +
      ") INSERT INTO sessions (id, kind, title, started_at) SELECT i, 'dictation', 't', 's' FROM n;"
      " INSERT INTO segments (session_id, t_start_ms, t_end_ms, text) SELECT id, 0, 1, 'words ' || id FROM sessions"));
  const std::string missing = (f.dir / "missing").string();  // chunks only: no model to embed with
  auto indexing = std::async(std::launch::async, [&] { return f.store->index_pending(missing); });
  RawDb watcher(f.path);
  // Reads through a connection of its own, so it sees only steps already committed.
  const auto chunked = [&] { return std::stoi(watcher.column("SELECT count(DISTINCT session_id) FROM chunks")); };
  const auto give_up = std::chrono::steady_clock::now() + vesk::testing::patience;
  // Waits for the first committed step, so that the dictation below arrives with the pass under
  // way. The deadline keeps a stalled pass from looping here for ever.
  while (chunked() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ASSERT_TRUE(f.store->record_dictation("said meanwhile", {}, {}, "s", "e", 1).has_value());
  // Fewer than all sessions are chunked once the recording has returned, so it did not have to
  // wait for the whole pass.
  EXPECT_LT(chunked(), kSessions);
  EXPECT_EQ(indexing.get().error().message, "embedding model unavailable: model not cached");
  // The extra one is the dictation itself: cutting goes on until no session is left, so the same
  // pass picks it up, unlike a session that arrives during embedding.
  EXPECT_EQ(chunked(), kSessions + 1);
}

}  // namespace
