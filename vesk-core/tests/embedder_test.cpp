// The sentence embedder and its runtime: the ONNX model, the hub cache layout and
// fetching over HTTP, on a tiny BERT-shaped model served from 127.0.0.1.
#include "vesk-core/src/knowledge/Embedder.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "tests/support/FifoRelease.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/Patience.hpp"
#include "vesk-core/src/knowledge/embedding/HubCache.hpp"
#include "vesk-core/src/knowledge/embedding/OnnxTextEmbedding.hpp"
#include "vesk-core/src/knowledge/embedding/Tokenizer.hpp"
#include "vesk-core/tests/embedding_fixture.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_core::knowledge::Embedder;
using vesk_core::knowledge::embedding::bge_small_en_v15;
using vesk_core::knowledge::embedding::make_text_embedding_factory;

// The normalised histogram of token ids, which is what the tiny model yields.
std::vector<float> histogram(std::initializer_list<int> ids) {
  // The vector is as wide as the tiny model's hidden size, so an id must be below kTinyHidden: the
  // indexing below is unchecked.
  std::vector<float> v(vesk_core::testing::kTinyHidden, 0.0f);
  for (int id : ids) v[static_cast<size_t>(id)] += 1.0f;
  // Holds the sum of squares; the root is taken at each division. For {2, 5, 3} the sum is 3, so
  // each of the three entries becomes 1/√3, about 0.577, and the rest stay 0. An empty list would
  // divide 0 by 0, so callers pass at least one id.
  float norm = 0.0f;
  for (float x : v) norm += x * x;
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// The size check has to be an ASSERT, as the loop indexes `expected` by the size of `actual`. It
// leaves only this helper when it fails: the calling test is marked failed but goes on.
void expect_near(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << "at " << i;
}

// A hub that serves the tiny model under the BGE repository's paths.
class TinyHub {
 public:
  // `commit` is what both responses send as X-Repo-Commit. The handlers copy it, because the
  // parameter is gone once the constructor returns, and they hold `this`, so a hub must stay where
  // it was built.
  explicit TinyHub(std::string commit = "0123abcd") {
    vesk::testing::TempDir build;
    vesk_core::testing::write_tiny_bert_model(build / "model.onnx");
    std::ifstream file(build / "model.onnx", std::ios::binary);
    // The bytes are kept in memory, so the handlers don't depend on the build folder, which is
    // local to this constructor.
    model_.assign(std::istreambuf_iterator<char>(file), {});
    const std::string base = "/BAAI/bge-small-en-v1.5/resolve/main/";
    server_.Get(base + "onnx/model.onnx", [this, commit](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_header("X-Repo-Commit", commit);
      response.set_content(model_, "application/octet-stream");
    });
    server_.Get(base + "tokenizer.json", [this, commit](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_header("X-Repo-Commit", commit);
      response.set_content(vesk_core::testing::tiny_tokenizer_json(), "application/json");
    });
    // Started last, once the model is read and both routes are registered.
    server_.start();
  }
  std::string url() const { return server_.baseURL(); }
  // Counts the requests for both files together: one complete fetch adds 2. Atomic because the
  // handlers may run on another thread than the test that reads it.
  std::atomic<int> requests{0};

 private:
  std::string model_;
  // Declared after the model and the counter so that it is destroyed before them: its handlers use
  // both.
  vesk::testing::LocalHttpServer server_;
};

// 384 floats of 4 bytes make 1,536 bytes. 1.0f has the bits 0x3F800000, so its lowest byte comes
// first: 00 00 80 3F.
TEST(Embedder, BlobIsLittleEndianFloats) {
  std::vector<float> vector(384, 0.0f);
  vector[0] = 1.0f;
  const auto blob = vesk_core::knowledge::embedding_to_blob(vector);
  ASSERT_EQ(blob.size(), 1536u);
  EXPECT_EQ(blob[0], std::byte{0x00});
  EXPECT_EQ(blob[1], std::byte{0x00});
  EXPECT_EQ(blob[2], std::byte{0x80});
  EXPECT_EQ(blob[3], std::byte{0x3F});
}

// One Embedder goes through all the steps, since the subject is what it remembers: a failed
// creation must leave it able to try again with another directory, and a successful one must be
// kept.
TEST(Embedder, CreatesTheModelOnceAndRetriesAfterAFailure) {
  vesk::testing::TempDir dir;
  auto log = std::make_shared<vesk_core::testing::FakeModelLog>();
  Embedder embedder(vesk_core::testing::fake_factory(log));
  auto failed = embedder.embed((dir / "missing").string(), {"x"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "embedding model unavailable: model not cached");

  // embed_query puts an instruction in front of the query before the model sees it, which the log
  // of the last texts shows.
  auto first = embedder.embed_query((dir / "models").string(), "budget");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(log->last_texts,
            std::vector<std::string>{"Represent this sentence for searching relevant passages: budget"});
  // Later calls keep the loaded model, whatever directory they name.
  ASSERT_TRUE(embedder.embed((dir / "missing").string(), {"a", "b"}).has_value());
  // Two calls have succeeded by now, the second naming a directory that failed earlier, yet only
  // one creation is logged.
  EXPECT_EQ(log->creations, 1);
}

// Succeeds but returns no vector whatever the input, so a caller that takes the first one without
// looking would read past the end.
class EmptyModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string>) override {
    return std::vector<std::vector<float>>{};
  }
};

// Throws instead of returning an error, which takes the other way out of a model's embed.
class ThrowingModel : public vesk_core::knowledge::EmbeddingModel {
 public:
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string>) override {
    throw std::runtime_error("model crashed");
  }
};

TEST(Embedder, ReportsMissingVectorsAndPoisoning) {
  Embedder empty(
      [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
        return std::make_unique<EmptyModel>();
      });
  EXPECT_EQ(empty.embed_query("dir", "q").error().message, "embedder returned no vector");

  Embedder crashing(
      [](const std::string&) -> std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string> {
        return std::make_unique<ThrowingModel>();
      });
  // The order of these two calls matters. The first turns the exception into an error with its
  // message; the second, on the same Embedder, reports the poisoning that the first left behind
  // instead of running the model again.
  EXPECT_EQ(crashing.embed("dir", {"x"}).error().message, "internal error: model crashed");
  EXPECT_EQ(crashing.embed("dir", {"x"}).error().message, "embedder lock poisoned");
}

TEST(TextEmbedding, PoolsTheClsTokenAndNormalises) {
  vesk::testing::TempDir dir;
  vesk_core::testing::write_tiny_bert_model(dir / "model.onnx");
  auto tokenizer = vesk_core::knowledge::embedding::Tokenizer::from_json(vesk_core::testing::tiny_tokenizer_json());
  ASSERT_TRUE(tokenizer.has_value());
  // The last argument is the batch size: the five texts below need three batches.
  auto model = vesk_core::knowledge::embedding::OnnxTextEmbedding::load(dir / "model.onnx", std::move(*tokenizer),
                                                                        bge_small_en_v15(), 2);
  ASSERT_TRUE(model.has_value()) << model.error();
  // Batches of two, formed by length: the vectors come back in input order, and
  // padding in a batch does not change them.
  const std::vector<std::string> texts = {"hello world report", "hello", "unaffable", "a", "report"};
  auto vectors = (*model)->embed(texts);
  ASSERT_TRUE(vectors.has_value()) << vectors.error();
  ASSERT_EQ(vectors->size(), 5u);
  // Every expected list starts with 2 and ends with 3, the tokens put around a text. Between them
  // "hello world report" has one id a word, while "unaffable" below is cut into three pieces: 7, 8
  // and 9.
  expect_near((*vectors)[0], histogram({2, 5, 6, 19, 3}));
  // Three tokens, so each entry is about 0.577. A padding token that counted would add to the
  // histogram and lower all three.
  expect_near((*vectors)[1], histogram({2, 5, 3}));
  expect_near((*vectors)[2], histogram({2, 7, 8, 9, 3}));
  expect_near((*vectors)[3], histogram({2, 20, 3}));
  expect_near((*vectors)[4], histogram({2, 19, 3}));
}

TEST(TextEmbedding, FetchesIntoTheHubCacheLayoutOnce) {
  TinyHub hub;
  vesk::testing::TempDir dir;
  const fs::path cache = dir / "models";
  auto factory = make_text_embedding_factory(bge_small_en_v15(), hub.url());
  auto model = factory(cache.string());
  ASSERT_TRUE(model.has_value()) << model.error();
  // The repository's name with its slash written as "--" gives the folder. Inside it, refs/main
  // holds the revision and snapshots has one folder for each revision, named here after the commit
  // the hub sent.
  const fs::path folder = cache / "models--BAAI--bge-small-en-v1.5";
  EXPECT_TRUE(fs::is_directory(folder / "snapshots"));
  EXPECT_TRUE(fs::is_regular_file(folder / "snapshots" / "0123abcd" / "onnx" / "model.onnx"));
  EXPECT_TRUE(fs::is_regular_file(folder / "snapshots" / "0123abcd" / "tokenizer.json"));
  std::ifstream ref(folder / "refs" / "main");
  std::string revision;
  std::getline(ref, revision);
  EXPECT_EQ(revision, "0123abcd");
  // The folder used while downloading must be gone after a successful fetch.
  EXPECT_FALSE(fs::exists(folder / "downloading"));
  // One request for the model and one for the tokenizer.
  EXPECT_EQ(hub.requests, 2);

  const std::vector<std::string> texts = {"Hello, world!"};
  // The capital is folded, so "Hello" gets the same id 5 as "hello" in the test above, and the
  // comma and the exclamation mark are tokens of their own, 11 and 12. Six different ids give
  // entries of 1/√6, about 0.408.
  expect_near((*model)->embed(texts).value()[0], histogram({2, 5, 11, 6, 12, 3}));
  // A second load finds the cache and asks the hub nothing.
  ASSERT_TRUE(factory(cache.string()).has_value());
  EXPECT_EQ(hub.requests, 2);
}

// The cache-only factory reads the layout the fetching one writes, and treats anything
// less than a whole snapshot as a missing model, leaving the folder as it found it.
TEST(TextEmbedding, CacheOnlyFactoryLoadsACompleteSnapshotAndNothingElse) {
  TinyHub hub;
  vesk::testing::TempDir dir;
  const fs::path cache = dir / "models";
  // Fills the cache through the fetching factory; the two requests counted here are the base for
  // the check at the end.
  ASSERT_TRUE(make_text_embedding_factory(bge_small_en_v15(), hub.url())(cache.string()).has_value());
  ASSERT_EQ(hub.requests, 2);

  // This factory is given no hub address, only the model's description.
  auto cached = vesk_core::knowledge::embedding::make_cached_text_embedding_factory(bge_small_en_v15());
  auto model = cached(cache.string());
  ASSERT_TRUE(model.has_value()) << model.error();
  const std::vector<std::string> texts = {"Hello, world!"};
  expect_near((*model)->embed(texts).value()[0], histogram({2, 5, 11, 6, 12, 3}));

  const fs::path folder = cache / "models--BAAI--bge-small-en-v1.5";
  const fs::path snapshot = folder / "snapshots" / "0123abcd";
  // The model file stays, so the snapshot is there but only in part.
  fs::remove(snapshot / "tokenizer.json");
  // Incomplete: the tokenizer missing; then no revision named; then no folder at all.
  for (const fs::path& gone : {fs::path(), folder / "refs", folder}) {
    // The removals add up. The first round has an empty path and removes nothing, as the tokenizer
    // is already gone; the second also takes refs, the third the whole folder.
    if (!gone.empty()) fs::remove_all(gone);
    // A new Embedder each round, because one that had loaded a model would keep it and hide the
    // missing files.
    Embedder embedder(cached);
    auto missing = embedder.embed(cache.string(), {"x"});
    ASSERT_FALSE(missing.has_value()) << gone;
    EXPECT_EQ(missing.error().message,
              "embedding model unavailable: BAAI/bge-small-en-v1.5 is not cached in " + cache.string());
    EXPECT_FALSE(fs::exists(folder / "downloading"));
  }
  // The last round removed the model's folder, so an empty cache shows that the failed lookup did
  // not create it again.
  EXPECT_TRUE(fs::is_empty(cache));
  // A cache directory that does not exist is not created.
  ASSERT_FALSE(cached((dir / "absent").string()).has_value());
  EXPECT_FALSE(fs::exists(dir / "absent"));
  // The hub is still there to answer, so an unchanged count means that it was not asked.
  EXPECT_EQ(hub.requests, 2);
}

// The snapshot's files are read only from regular files of their kind's size: a FIFO at
// refs/main once held vesk-mcp's preparing thread, and so its end, for good. A download
// puts a whole reference in place of whatever stood there.
TEST(TextEmbedding, CachedFilesAreReadOnlyFromRegularFilesOfTheirSize) {
  using vesk_core::knowledge::embedding::find_cached_snapshot;
  using vesk_core::knowledge::embedding::Tokenizer;
  vesk::testing::TempDir dir;
  const fs::path cache = dir / "models";
  const fs::path reference = cache / "models--BAAI--bge-small-en-v1.5" / "refs" / "main";
  fs::create_directories(reference.parent_path());
  // The start of the message for both faults of the reference file tested here, its kind and its
  // size; each expectation adds its own ending.
  const std::string not_cached =
      "BAAI/bge-small-en-v1.5 is not cached in " + cache.string() + ": The file \"" + reference.string() + "\" ";
  // Opening a FIFO for reading normally waits until something opens it for writing, so the lookup
  // has to find out the file's kind without such a wait.
  ASSERT_EQ(::mkfifo(reference.c_str(), 0600), 0);
  {
    const vesk::testing::FifoRelease release(reference, vesk::testing::patience);
    EXPECT_EQ(find_cached_snapshot(cache, bge_small_en_v15()).error(), not_cached + "is a FIFO, not a regular file");
    EXPECT_FALSE(release.released());
  }
  const fs::path tokenizer = dir / "tokenizer.json";
  ASSERT_EQ(::mkfifo(tokenizer.c_str(), 0600), 0);
  {
    const vesk::testing::FifoRelease release(tokenizer, vesk::testing::patience);
    EXPECT_EQ(Tokenizer::from_file(tokenizer).error(),
              "The file \"" + tokenizer.string() + "\" is a FIFO, not a regular file");
    EXPECT_FALSE(release.released());
  }
  // The FIFO has to go first: opening it for writing would wait for a reader, and only a regular
  // file can be resized.
  fs::remove(tokenizer);
  std::ofstream(tokenizer).close();
  // 4 << 30 is 4,294,967,296 bytes, the 4.29 GB of the message in decimal units. The 64-bit type
  // is needed because the shift would overflow an int. The size alone must cause the refusal,
  // before the content is looked at.
  fs::resize_file(tokenizer, std::uint64_t{4} << 30);
  EXPECT_EQ(Tokenizer::from_file(tokenizer).error(),
            "The file \"" + tokenizer.string() + "\" holds 4.29 GB, more than the 33.6 MB allowed");

  TinyHub hub;
  // refs/main is still the FIFO at this point, so this download has to replace it with a regular
  // file for the lookup below to find the revision.
  ASSERT_TRUE(make_text_embedding_factory(bge_small_en_v15(), hub.url())(cache.string()).has_value());
  EXPECT_EQ(find_cached_snapshot(cache, bge_small_en_v15()).value(),
            reference.parent_path().parent_path() / "snapshots" / "0123abcd");
  // Grows the good reference to 1,048,576 bytes, shown as 1.05 MB. Its first bytes still name the
  // revision, so only its size can make the lookup fail.
  fs::resize_file(reference, 1 << 20);
  EXPECT_EQ(find_cached_snapshot(cache, bge_small_en_v15()).error(),
            not_cached + "holds 1.05 MB, more than the 4.10 kB allowed");
}

TEST(TextEmbedding, UnsafeRevisionNamesAreNotUsedAsFolders) {
  // The hub's commit name holds path separators and "..", so joining it to the snapshots folder
  // would lead out of that folder.
  TinyHub hub("../../escaped");
  vesk::testing::TempDir dir;
  ASSERT_TRUE(make_text_embedding_factory(bge_small_en_v15(), hub.url())((dir / "models").string()).has_value());
  // The snapshot is stored under "main", the revision asked for in the URL, in place of the name
  // the hub sent.
  EXPECT_TRUE(fs::is_regular_file(dir / "models" / "models--BAAI--bge-small-en-v1.5" / "snapshots" / "main" /
                                  "tokenizer.json"));
  EXPECT_FALSE(fs::exists(dir / "escaped"));
}

TEST(TextEmbedding, UnavailableModelsExplainWhy) {
  vesk::testing::TempDir dir;
  std::string unreachable;
  {
    // The hub lives only for this block; its address is copied out, so that later requests go to a
    // server that has ended.
    TinyHub closed;
    unreachable = closed.url();
  }
  Embedder embedder(make_text_embedding_factory(bge_small_en_v15(), unreachable));
  auto offline = embedder.embed((dir / "models").string(), {"x"});
  ASSERT_FALSE(offline.has_value());
  // The message names the model file because it is fetched before the tokenizer.
  EXPECT_TRUE(offline.error().message.starts_with("embedding model unavailable: download of " + unreachable +
                                                  "/BAAI/bge-small-en-v1.5/resolve/main/onnx/model.onnx failed: "))
      << offline.error().message;
  // No reference may be left after a failed download, as it would name a snapshot that isn't
  // there.
  EXPECT_FALSE(fs::exists(dir / "models" / "models--BAAI--bge-small-en-v1.5" / "refs"));

  // A regular file in the place of a parent folder: no directory can be made beneath it.
  vesk_core::testing::write_text(dir / "a-file", "not a folder");
  TinyHub hub;
  Embedder from_hub(make_text_embedding_factory(bge_small_en_v15(), hub.url()));
  auto unusable = from_hub.embed((dir / "a-file" / "models").string(), {"x"});
  ASSERT_FALSE(unusable.has_value());
  EXPECT_TRUE(unusable.error().message.starts_with("embedding model unavailable: cannot use "))
      << unusable.error().message;
  // The next call, with a usable directory, loads the model and keeps it.
  ASSERT_TRUE(from_hub.embed((dir / "models").string(), {"hello"}).has_value());
  // The same unusable directory now succeeds, because the model loaded by the call before is kept
  // and the directory no longer matters.
  ASSERT_TRUE(from_hub.embed((dir / "a-file" / "models").string(), {"hello"}).has_value());

  // Damaged files are reported too.
  vesk::testing::TempDir damaged;
  // A snapshot built by hand with every file in place, so the lookup succeeds and the failure
  // comes from the model's content.
  const fs::path snapshot = damaged / "models--BAAI--bge-small-en-v1.5" / "snapshots" / "main";
  vesk_core::testing::write_text(snapshot / "onnx" / "model.onnx", "garbage");
  vesk_core::testing::write_text(snapshot / "tokenizer.json", vesk_core::testing::tiny_tokenizer_json());
  vesk_core::testing::write_text(damaged / "models--BAAI--bge-small-en-v1.5" / "refs" / "main", "main");
  // The hub is unreachable on purpose: an attempt to download would give the "download of" message
  // instead of "cannot load".
  Embedder broken(make_text_embedding_factory(bge_small_en_v15(), unreachable));
  auto failed = broken.embed(damaged.path().string(), {"x"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message.starts_with("embedding model unavailable: cannot load "))
      << failed.error().message;
}

// The whole road with the real runtime: record, index, reopen read-only, search.
TEST(TextEmbedding, StoreIndexesAndSearchesWithTheOnnxModel) {
  TinyHub hub;
  vesk::testing::TempDir dir;
  const auto path = (dir / "vesk.sqlite").string();
  const auto models = (dir / "models").string();
  auto store =
      vesk_core::ffi::VeskStore::open(path, make_text_embedding_factory(bge_small_en_v15(), hub.url())).value();
  // value() throws when a step fails, which ends the test there.
  store->record_dictation("hello world", {}, {}, "s", "e", 1).value();
  store->record_dictation("budget report", {}, {}, "s", "e", 1).value();
  // Each dictation gives one chunk, so two are indexed; the count below reads the file through a
  // separate connection.
  ASSERT_EQ(store->index_pending(models).value(), 2u);
  EXPECT_EQ(vesk_core::testing::RawDb(path).column("SELECT count(*) FROM chunk_embeddings"), "2");

  // The reader gets a factory of its own and so loads the model anew, from the folder that
  // indexing filled.
  auto reader =
      vesk_core::ffi::VeskStore::open_read_only(path, make_text_embedding_factory(bge_small_en_v15(), hub.url()))
          .value();
  const auto hits = reader->search("budget", {}, {}, 5, models).value();
  ASSERT_EQ(hits.size(), 2u);  // the keyword hit, then the other chunk by vector
  EXPECT_EQ(hits[0].snippet, "budget report");
  // 2/61, about 0.0328, is what reciprocal rank fusion with the constant 60 gives a hit that is
  // first in both the keyword and the vector list: 1/(60 + 1) from each.
  EXPECT_DOUBLE_EQ(hits[0].score, 2.0 / 61);
}

}  // namespace
