// The writer when another program puts another file at the store's path while it has the
// store open: a backup restored by moving a copy into its place, or by copying it over the
// store in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "tests/support/DesktopServices.hpp"
#include "tests/support/ForkedProcess.hpp"
#include "vesk-core/tests/store_fixture.hpp"
#include "vesk-core/tests/store_writer.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_core::ffi::VeskStore;
using vesk_core::testing::RawDb;
using vesk_core::testing::record_dictation;

// The raw texts of every dictation a store holds, sorted.
std::vector<std::string> texts_in(VeskStore& store) {
  std::vector<std::string> texts;
  auto dictations = store.recent_dictations(1000);
  if (!dictations) return {"ERROR: " + dictations.error().message};
  for (const auto& dictation : *dictations) texts.push_back(dictation.raw_text);
  std::ranges::sort(texts);
  return texts;
}

std::vector<std::string> texts(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::ranges::sort(all);
  return all;
}

std::vector<std::string> numbered(const std::string& stem, const std::string& end, int first, int last) {
  std::vector<std::string> all;
  for (int i = first; i <= last; ++i) all.push_back(stem + std::to_string(i) + end);
  return all;
}

const auto kRestored = numbered("restored ", "", 0, 8);
std::vector<std::string> vesk_wrote(int first, int last) {
  return numbered("dictation ", " about zebras", first, last);
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// What a store says it did about its file, as store_writer answers "notices".
std::string notices_of(VeskStore& store) {
  auto notices = store.take_file_notices();
  if (!notices) return notices.error().message;
  std::string joined;
  for (const auto& notice : *notices) joined += (joined.empty() ? "" : " | ") + notice;
  return joined;
}

// Vesk (a process of its own) has the store open and has stored three dictations, which
// it has chunked and embedded, when another program puts a backup of nine dictations at the
// store's path: moved into its place (the old file moved aside first), or copied over it in
// place, which keeps the file and rewrites it. Vesk then stores two more and quits, or is
// killed (after storing them, or before it wrote anything again), and starts again. The
// dictations said after the replacement are in the file that lies at the path and none in
// the old one; the new file keeps its own rows and is whole, never written through the old
// file's log, whose frames SQLite would otherwise play over it at the next start, nor read
// through it by a reader (vesk-mcp) that opens it before that start. A touch
// of the file (its times changed, not its pages) keeps Vesk's own log, whose last dictations
// a start after a kill finds as ever, as does a file left alone.
TEST(WriterOfAReplacedStore, WritesTheFileThatLiesAtItsPathNeverThroughTheOldFilesLog) {
  enum class End { quits, killed, killed_before_writing };
  struct Case {
    const char* replaced;  // how the file is replaced
    End end;
    std::vector<std::string> found;  // what the next start finds
    const char* notice;              // how what Vesk says of it begins
  };
  const std::vector<Case> cases = {
      {"moved", End::quits, texts({kRestored, vesk_wrote(4, 5)}), "the store at {path} was replaced by another file"},
      {"moved", End::killed, texts({kRestored, vesk_wrote(4, 5)}), "the store at {path} was replaced by another file"},
      {"moved", End::killed_before_writing, kRestored, "the write-ahead log beside the store at {path} was written"},
      {"copied", End::quits, texts({kRestored, vesk_wrote(4, 5)}), "the store at {path} was written over in place"},
      {"copied", End::killed, texts({kRestored, vesk_wrote(4, 5)}), "the store at {path} was written over in place"},
      {"copied", End::killed_before_writing, kRestored, "the store at {path} was written over in place"},
      {"touched", End::killed, vesk_wrote(1, 5), ""},
      {"kept", End::killed, vesk_wrote(1, 5), ""},
  };
  vesk::testing::TempDir made;
  vesk_core::testing::write_vacuumed_store(made / "vesk.sqlite", 9);
  for (const auto& c : cases) {
    const std::string label = std::string(c.replaced) + ", " +
                              (c.end == End::quits    ? "then Vesk quits"
                               : c.end == End::killed ? "then Vesk is killed"
                                                      : "and Vesk is killed before it writes again");
    SCOPED_TRACE(label);
    vesk::testing::TempDir dir;
    fs::create_directories(dir / "Vesk");
    fs::create_directories(dir / "backup");
    const auto path = dir / "Vesk" / "vesk.sqlite";
    const auto backup = dir / "backup" / "vesk.sqlite";
    const auto old = dir / "Vesk" / "old.sqlite";
    auto vesk = vesk_core::testing::store_writer(path);
    ASSERT_EQ(vesk.ask("open"), "ok");
    ASSERT_EQ(vesk.ask("record 3"), "ok");
    fs::copy_file(made / "vesk.sqlite", backup);

    const std::string replaced = c.replaced;
    if (replaced == "moved") {
      ASSERT_EQ(vesk::testing::runProgram({"mv", path.string(), old.string()}), 0);
      ASSERT_EQ(vesk::testing::runProgram({"mv", backup.string(), path.string()}), 0);
    } else if (replaced == "copied") {
      ASSERT_EQ(vesk::testing::runProgram({"cp", backup.string(), path.string()}), 0);
    } else if (replaced == "touched") {
      ASSERT_EQ(vesk::testing::runProgram({"touch", path.string()}), 0);
    }
    std::string said;
    if (c.end != End::killed_before_writing) {
      ASSERT_EQ(vesk.ask("record 2"), "ok");
      said = vesk.ask("notices");
    }
    if (c.end == End::quits) {
      ASSERT_EQ(vesk.ask("close"), "ok");
    } else {
      vesk.kill();
    }

    if (c.end == End::killed_before_writing) {
      // vesk-mcp, fresh, before Vesk starts again: the new file, never through the old log.
      auto reader = VeskStore::open_read_only(path.string());
      ASSERT_TRUE(reader.has_value()) << reader.error().message;
      EXPECT_EQ(texts_in(**reader), c.found) << "a reader before the next start";
    }
    auto next = VeskStore::open(path.string());
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(texts_in(**next), c.found);
    EXPECT_EQ(RawDb(path).column("PRAGMA integrity_check"), "ok");
    if (c.end == End::killed_before_writing) said = notices_of(**next);
    std::string notice = c.notice;
    if (const auto at = notice.find("{path}"); at != std::string::npos) notice.replace(at, 6, path.string());
    EXPECT_TRUE(notice.empty() ? said.empty() : starts_with(said, notice)) << said;
    if (replaced == "moved" && c.end != End::killed_before_writing) {
      // The old file, left alone, holds what Vesk stored before: its log was moved into it.
      EXPECT_EQ(RawDb(old).column("SELECT group_concat(text, ', ') FROM (SELECT text FROM segments ORDER BY id)"),
                "dictation 1 about zebras, dictation 2 about zebras, dictation 3 about zebras");
    }
  }
}

// An embedding model that lets another program replace the store's file while it embeds
// its first batch (the store's lock is released meanwhile).
class ModelDuringWhichTheFileIsReplaced : public vesk_core::knowledge::EmbeddingModel {
 public:
  explicit ModelDuringWhichTheFileIsReplaced(std::function<void()> replace) : replace_(std::move(replace)) {}
  std::expected<std::vector<std::vector<float>>, std::string> embed(std::span<const std::string> texts) override {
    if (replace_) std::exchange(replace_, {})();
    std::vector<std::vector<float>> vectors;
    for (const auto& text : texts) vectors.push_back(vesk_core::testing::bag_of_words_vector(text));
    return vectors;
  }

 private:
  std::function<void()> replace_;
};

// Indexing reads a batch of chunks, embeds it with the store's lock released, and stores the
// vectors. A file moved into the store's place meanwhile gets no vector of the old file's
// chunks: the pass starts again on it and indexes its own sessions.
TEST(WriterOfAReplacedStore, IndexesTheFileThatReplacedItWhileItEmbeddedNeverWithTheOldFilesChunks) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  const auto backup = dir / "backup" / "vesk.sqlite";
  fs::create_directories(backup.parent_path());
  vesk_core::testing::write_vacuumed_store(backup, 9);
  auto store = VeskStore::open(path.string(), [&](const std::string&) {
    return std::expected<std::unique_ptr<vesk_core::knowledge::EmbeddingModel>, std::string>(
        std::make_unique<ModelDuringWhichTheFileIsReplaced>([&] {
          ASSERT_EQ(vesk::testing::runProgram({"mv", backup.string(), path.string()}), 0);
        }));
  });
  ASSERT_TRUE(store.has_value()) << store.error().message;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(record_dictation(**store, "old " + std::to_string(i)), "ok");

  const auto indexed = (*store)->index_pending((dir / "models").string());
  ASSERT_TRUE(indexed.has_value()) << indexed.error().message;
  EXPECT_EQ(*indexed, 9u);
  EXPECT_EQ(texts_in(**store), kRestored);
  RawDb file(path);
  EXPECT_EQ(
      file.column("SELECT count(*) FROM sessions s WHERE NOT EXISTS (SELECT 1 FROM chunks WHERE session_id = s.id)"),
      "0");
  EXPECT_EQ(file.column("SELECT count(*) FROM chunks c LEFT JOIN chunk_embeddings e ON e.rowid = c.id"
                        " WHERE e.rowid IS NULL OR e.session_id != c.session_id"),
            "0");
  EXPECT_EQ(
      file.column("SELECT count(*) FROM chunk_embeddings e WHERE NOT EXISTS (SELECT 1 FROM chunks WHERE id = e.rowid)"),
      "0");
}

// A dictation deleted by the id a listing of the old file gave is not the new file's row of
// that id: nothing is deleted, and the listing is to be read again; an id read from the new
// file deletes its row.
TEST(WriterOfAReplacedStore, ChangesNoRowOfTheNewFileByAnIdReadFromTheOldOne) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  const auto backup = dir / "backup.sqlite";
  auto store = VeskStore::open(path.string());
  ASSERT_TRUE(store.has_value()) << store.error().message;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(record_dictation(**store, "old " + std::to_string(i)), "ok");
  const int64_t listed = (*store)->recent_dictations(1).value().at(0).id;
  vesk_core::testing::write_vacuumed_store(backup, 9);
  fs::rename(backup, path);

  const auto refused = (*store)->delete_dictation(listed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "the store at " + path.string() +
                " is another file than the one this was read from (another program put it "
                "in its place while Vesk had it open): nothing was changed. Look at it again.");
  EXPECT_EQ(texts_in(**store), kRestored);
  const auto newest = (*store)->recent_dictations(1).value().at(0);
  ASSERT_TRUE((*store)->delete_dictation(newest.id).has_value());
  EXPECT_EQ(texts_in(**store), numbered("restored ", "", 0, 7));
}

}  // namespace
