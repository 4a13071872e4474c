#pragma once
// The store object: one database connection behind a lock and one sentence
// embedder, shared by every holder of the handle.
//
// The read side (open_read_only, listings, transcripts, search) is in the target
// vesk_core_read; the writer's open, the write operations and indexing are in
// vesk_core. Every operation returns its result or a VeskError and never throws.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/EmbeddingSnapshot.hpp"
#include "vesk-core/src/ffi/IdleCheckpoint.hpp"
#include "vesk-core/src/ffi/KeywordRanking.hpp"
#include "vesk-core/src/ffi/PoisonableLock.hpp"
#include "vesk-core/src/ffi/VeskError.hpp"
#include "vesk-core/src/ffi/records.hpp"
#include "vesk-core/src/knowledge/Embedder.hpp"

namespace vesk_core::ffi {

inline constexpr std::string_view kReadOnlyMessage =
    "this Vesk database handle is read-only (opened by vesk-mcp); writes happen only in the Vesk app";

class VeskStore {
 public:
  // ---- read side (vesk_core_read) ----

  // Opens an existing database read-only and query-only; refuses schema < 3.
  static VeskResult<std::shared_ptr<VeskStore>> open_read_only(
      const std::string& path, knowledge::EmbeddingModelFactory factory = knowledge::default_embedding_model_factory());

  VeskResult<std::vector<ProjectRecord>> list_projects();
  VeskResult<std::vector<SessionSummary>> list_sessions(const std::optional<std::string>& kind,
                                                        std::optional<int64_t> project_id, uint32_t limit,
                                                        uint32_t offset);
  VeskResult<std::vector<MeetingRecord>> recent_meetings(uint32_t limit);
  // "[mm:ss] Speaker: text" lines; empty for an unknown id.
  VeskResult<std::string> session_transcript(int64_t id);
  VeskResult<std::string> meeting_transcript(int64_t id) { return session_transcript(id); }
  // Keyword and vector rankings fused by reciprocal rank; keyword-only when no
  // query embedding can be made from `model_cache_dir`.
  VeskResult<std::vector<SearchHit>> search(std::string_view query, std::optional<int64_t> project_id,
                                            const std::optional<std::string>& kind, uint32_t limit,
                                            const std::string& model_cache_dir);
  // Make ready what a first search needs. The two are independent and may run at the
  // same time on two threads: loading a model takes as long as copying a large table.
  // Loads the embedding model from `model_cache_dir` (when it holds one) and runs it once.
  void prepare_embedder(const std::string& model_cache_dir);
  // One bounded step, so that the caller can stop between steps and other calls never
  // wait long for the connection (a call that waits for it goes first): copies up to `vector_chunks` more storage
  // chunks of the vector table into memory. True once nothing is left to copy.
  VeskResult<bool> prepare_vectors(size_t vector_chunks);
  // For a reader whose last answer came from the file as it lies while Vesk may hold newer
  // pages in a write-ahead log it cannot see (the file given without its folder): what that
  // answer lacks, in a sentence to go with it; else nothing.
  std::optional<std::string> unseen_changes();

  // ---- write side (vesk_core) ----

  // Opens read-write, creating and migrating the file as needed.
  static VeskResult<std::shared_ptr<VeskStore>> open(
      const std::string& path, knowledge::EmbeddingModelFactory factory = knowledge::default_embedding_model_factory());

  VeskResult<int64_t> record_dictation(const std::string& raw_text, const std::optional<std::string>& cleaned_text,
                                       const std::optional<std::string>& app_context, const std::string& started_at,
                                       const std::string& ended_at, int64_t duration_ms);
  // Records every dictation in one transaction: all of them or, on failure, none.
  VeskResult<void> record_dictations(const std::vector<DictationInput>& dictations);
  VeskResult<int64_t> record_meeting(const std::optional<std::string>& title, const std::string& started_at,
                                     const std::string& ended_at, const std::optional<std::string>& audio_path,
                                     const std::vector<MeetingSegmentInput>& segments);
  VeskResult<std::vector<DictationRecord>> recent_dictations(uint32_t limit);
  VeskResult<int64_t> dictation_count();
  // The dictations that started at one of the given instants (as recorded, compared
  // exactly), oldest first: finding a few among many costs a lookup each.
  VeskResult<std::vector<DictationRecord>> dictations_started_at(const std::vector<std::string>& started_at);
  VeskResult<void> delete_dictation(int64_t id);
  VeskResult<int64_t> create_project(const std::string& name, const std::optional<std::string>& description);
  VeskResult<void> assign_session(int64_t session_id, std::optional<int64_t> project_id);
  VeskResult<void> delete_project(int64_t id);
  VeskResult<std::vector<DictionaryEntry>> list_dictionary();
  VeskResult<int64_t> add_dictionary_term(std::string_view term, const std::vector<std::string>& aliases);
  VeskResult<void> update_dictionary_term(int64_t id, std::string_view term, const std::vector<std::string>& aliases,
                                          bool enabled);
  VeskResult<void> delete_dictionary_term(int64_t id);
  // Chunks sessions not chunked yet and embeds chunks without a vector; returns
  // the number of sessions that had work done.
  VeskResult<uint32_t> index_pending(const std::string& model_cache_dir);
  // What the writer did about the store's file since last asked, in plain words: another
  // file put at its path (renamed into its place, removed) that it writes from then on.
  // Looks at the file first. Empty for a read-only store.
  VeskResult<std::vector<std::string>> take_file_notices();
  // The writer's checkpoint once it stops writing (IdleCheckpoint), for the caller to call on a
  // timer of its own, every second or so, from a thread that may wait for the disk: moves the
  // log into the file when due, never waiting for a reader, and follows another file put at the
  // path (follow_the_file); does nothing otherwise, and on a read-only store.
  VeskResult<void> checkpoint_when_idle();

  // Internal: use open() or open_read_only().
  struct Token {};
  VeskStore(Token, db::Db db, knowledge::EmbeddingModelFactory factory);

 private:
  // Runs `body(Db&)` under the connection lock.
  template <class Body>
  auto with_db(Body&& body) {
    return db_.with([&](db::Db& db) { return following_the_file(db, body); });
  }
  // What a writing operation names: rows by the ids a listing gave (a dictation, a project,
  // a term), or nothing of what is stored.
  enum class Names { nothing, rows };
  // Same, refusing writes on a read-only store first; into the file that lies at the store's
  // path (writing_the_file).
  template <class Body>
  auto with_writer(Body&& body, Names names = Names::nothing) {
    return db_.with([&](db::Db& db) -> std::invoke_result_t<Body, db::Db&> {
      if (db.is_read_only()) return fail(std::string(kReadOnlyMessage));
      return writing_the_file(db, body, names);
    });
  }
  // Same, for one step of background work: the calls waiting for the lock go first.
  template <class Body>
  auto with_writer_after_waiting_calls(Body&& body) {
    return db_.with_after_waiting_calls([&](db::Db& db) -> std::invoke_result_t<Body, db::Db&> {
      if (db.is_read_only()) return fail(std::string(kReadOnlyMessage));
      return writing_the_file(db, body, Names::nothing);
    });
  }

  // Runs `body(db)` on the writer, which writes the file that lies at the store's path: one
  // that another program renamed into its place, or a new one where the file was removed, is
  // opened in place of the one the writer had open (follow_the_file) before the body runs, and
  // again when it was put there while the body ran: the body then runs again on it, since what
  // it wrote went into the file replaced, but for a body that names rows by the ids a listing
  // gave, which did what it said to the rows it read. Such a body changes nothing in a file
  // opened before it: the ids may be another file's rows.
  template <class Body>
  auto writing_the_file(db::Db& db, Body& body, Names names) -> std::invoke_result_t<Body&, db::Db&> {
    for (int run = 1;; ++run) {
      auto followed = follow_the_file(db);
      if (!followed) return std::unexpected(followed.error());
      if (*followed && names == Names::rows) return fail(another_file_message(db.path()));
      auto result = db.transaction([&] { return body(db); });
      idle_.wrote();
      const auto change = db.file_change();
      const bool moved = change == db::FileChange::replaced || change == db::FileChange::removed;
      if (moved && run < kRunsAcrossChanges && !(result && names == Names::rows)) continue;
      db.saw_file();
      return result;
    }
  }
  // Opens the writer's path again when another file lies there, or none, or the same file
  // changed by another program (a copy written over it, whose pages the connection's cache
  // would keep), or when a follow before could not open it; true when it did. A file renamed
  // away or removed first gets what the connection wrote into the log beside the path, or
  // nothing is opened: the file at the path would be read through that log. What was done is
  // kept for take_file_notices.
  VeskResult<bool> follow_the_file(db::Db& db);
  static std::string another_file_message(const std::string& path);
  static constexpr int kRunsAcrossChanges = 3;

  // Runs `body(db)`; a reader answers for the file that lies at its path now, as the writer
  // does (writing_the_file): once the file is another (a backup restored, a copy moved in), or
  // a copy in rollback mode was written over it, it is opened again
  // (db::Db::answers_for_the_file). A body that failed, or saw the file change meanwhile, runs
  // again a little later on a fresh connection: pages read while another process writes the
  // file (a copy over it) may look damaged where the file is not. Should that go on, the
  // answer says the file is being written where this reader cannot follow; a failure of a
  // file that never changed is its own.
  template <class Body>
  auto following_the_file(db::Db& db, Body& body) -> std::invoke_result_t<Body&, db::Db&> {
    if (!db.is_read_only()) {
      if (auto followed = follow_the_file(db); !followed) return std::unexpected(followed.error());
      auto result = body(db);
      db.saw_file();
      return result;
    }
    const auto first_look = db.look_at_file();
    std::optional<std::invoke_result_t<Body&, db::Db&>> result;
    for (size_t attempt = 0; attempt < kPausesBetweenReads.size(); ++attempt) {
      std::this_thread::sleep_for(kPausesBetweenReads[attempt]);
      if (attempt > 0 || !db.answers_for_the_file()) {
        if (auto reopened = reopen(db); !reopened) {
          result = std::unexpected(reopened.error());
          continue;
        }
      }
      result = body(db);
      if (!*result && result->error().sqlite_code == SQLITE_READONLY_ROLLBACK)
        return fail(db::Db::hot_journal_message(db.path()));
      if (*result && db.answers_for_the_file()) {
        unseen_changes_ = db.unseen_changes();
        return std::move(*result);
      }
    }
    if (const auto last_look = db.look_at_file(); first_look && last_look == first_look) return std::move(*result);
    return fail(being_written_message(db.path()));
  }
  // Opens the file of `db` again in its place; what was kept of the old connection goes.
  VeskResult<void> reopen(db::Db& db);
  // Puts `replacement` in place of `db`; what was kept of the old connection goes.
  void replace(db::Db& db, db::Db replacement);
  static std::string being_written_message(const std::string& path);
  // One pass of index_pending; nothing when another file was put at the store's path during it.
  VeskResult<std::optional<uint32_t>> index_pass(const std::string& model_cache_dir);
  static constexpr std::array<std::chrono::milliseconds, 3> kPausesBetweenReads = {
      std::chrono::milliseconds(0), std::chrono::milliseconds(10), std::chrono::milliseconds(100)};

  PoisonableLock<db::Db> db_;
  // Used only under db_'s lock.
  EmbeddingSnapshot embeddings_;
  KeywordRanking keywords_;
  // How many times the writer opened its path again for another file; what it did, not yet
  // taken.
  uint64_t file_generation_ = 0;
  std::vector<std::string> notices_;
  // What the reader's last answer could not see (db::Db::unseen_changes).
  std::optional<std::string> unseen_changes_;
  // How the writer opens its path again (db::Db::open, of the write side, keeping the lock it
  // held); none for a reader.
  std::expected<db::Db, Error> (*open_writer_)(const std::string& path, std::unique_ptr<db::WriterLock> held) = nullptr;
  IdleCheckpoint idle_;
  knowledge::Embedder embedder_;
};

}  // namespace vesk_core::ffi
