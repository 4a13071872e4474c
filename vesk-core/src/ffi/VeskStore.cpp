// The store object and its read-side operations: read-only open, listings and
// transcripts.
#include "vesk-core/src/ffi/VeskStore.hpp"

#include <cstdio>

#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::ffi {

// Opens a database for reading, keeps its connection in step with the file at its path, and turns
// rows into records and transcript text. The listings and the transcript hand with_db a body that
// runs under the connection's lock, after the path has been checked for another file. On a
// read-only store that body may run up to three times, so its statements and results are locals: a
// rerun starts empty, and no statement outlives the connection that reopen closes. Replacing the
// connection also empties embeddings_ and keywords_, which must not outlast it.
VeskStore::VeskStore(Token, db::Db db, knowledge::EmbeddingModelFactory factory)
    : db_(std::move(db), "vesk db lock poisoned"), embedder_(std::move(factory)) {}

VeskResult<std::shared_ptr<VeskStore>> VeskStore::open_read_only(const std::string& path,
                                                                 knowledge::EmbeddingModelFactory factory) {
  // An open that failed while the file changed (a copy being written over it, read as an
  // empty database or none) is tried again, as a call is; a failure of a file that did not
  // change is its own.
  for (const auto pause : kPausesBetweenReads) {
    // The first pause is 0 ms, so an ordinary open is not delayed; the later tries wait 10 and 100
    // ms.
    std::this_thread::sleep_for(pause);
    // Looked at before the open, so that a change made during it shows as a difference from the
    // look taken afterwards.
    const auto before = db::look_at(path);
    auto db = db::Db::open_read_only(path);
    // The factory is moved only on the path that returns, so a further try still has it.
    if (db) return std::make_shared<VeskStore>(Token{}, std::move(*db), std::move(factory));
    // An empty file is no store Vesk leaves: one that cp has cut short before it writes.
    const auto after = db::look_at(path);
    // A file that is empty before and after compares as unchanged, and its error would be returned
    // at once; this flag keeps the loop going. An IoError is left out and counts as the file's own
    // failure.
    const bool empty = after && after->size == 0 && !std::holds_alternative<IoError>(db.error());
    if (after == before && !empty) return std::unexpected(to_vesk_error(db.error()));
  }
  return fail(being_written_message(path));
}

// The path is opened only after the old connection is closed. If that fails, db stays closed with
// both caches empty, and following_the_file keeps the error and tries again after its next pause.
VeskResult<void> VeskStore::reopen(db::Db& db) {
  embeddings_ = EmbeddingSnapshot();
  keywords_ = KeywordRanking();
  db.close();
  auto reopened = db::Db::open_read_only(db.path());
  if (!reopened) return std::unexpected(to_vesk_error(reopened.error()));
  replace(db, std::move(*reopened));
  return {};
}

void VeskStore::replace(db::Db& db, db::Db replacement) {
  db = std::move(replacement);
  embeddings_ = EmbeddingSnapshot();
  keywords_ = KeywordRanking();
}

// False means the connection can be used as it is, true that it was opened again, which
// writing_the_file turns into a refusal for bodies that name rows by id. A connection left closed
// by an earlier failure goes on to the open below even when the file shows no change.
VeskResult<bool> VeskStore::follow_the_file(db::Db& db) {
  const auto change = db.file_change();
  if (db.is_open() && change == db::FileChange::none) return false;
  if (open_writer_ == nullptr) return fail("the store's file changed, and a reader cannot open it for writing");
  if (db.is_open() && (change == db::FileChange::replaced || change == db::FileChange::removed)) {
    // Has to succeed before anything is closed: on failure the connection stays open, so the next
    // call finds the same change and tries again.
    if (!db.checkpoint_without_waiting()) {
      return fail("the store at " + db.path() +
                  " was replaced by another file, or removed, while Vesk had it open, and another program still "
                  "reads or writes the file that lay there through the write-ahead log beside it: Vesk stores "
                  "nothing until it has moved what it stored into that file, which it tries again at the next call.");
    }
    // Noted before the open is tried. Should that fail, the next call finds the connection closed
    // and skips this block, so the notice is not added twice.
    notices_.push_back(
        change == db::FileChange::replaced
            ? "the store at " + db.path() +
                  " was replaced by another file while Vesk had it open (a backup restored, a copy moved into its "
                  "place): from now on Vesk stores into the file that lies there. What it stored before stays with "
                  "the file that was replaced."
            : "the store at " + db.path() +
                  " was removed while Vesk had it open: Vesk starts a new one there. What it stored before went with "
                  "the removed file.");
  }
  embeddings_ = EmbeddingSnapshot();
  keywords_ = KeywordRanking();
  // Taken out before the close, so that the lock passes to the next connection instead of ending
  // with this one.
  auto lock = db.take_writer_lock();
  db.close();
  auto opened = open_writer_(db.path(), std::move(lock));
  if (!opened) return std::unexpected(to_vesk_error(opened.error()));
  replace(db, std::move(*opened));
  // Counted only once the new connection is in place; a failed open leaves the number as it was.
  ++file_generation_;
  return true;
}

// Goes to the lock directly, not through with_db, whose check of the file could reopen it and
// overwrite the very sentence asked for. A poisoned lock gives nothing, like an answer that lacks
// nothing.
std::optional<std::string> VeskStore::unseen_changes() {
  auto unseen = db_.with([&](db::Db&) -> VeskResult<std::optional<std::string>> { return unseen_changes_; });
  return unseen ? *unseen : std::nullopt;
}

// Its claim that nothing was changed holds because writing_the_file returns it before starting the
// transaction.
std::string VeskStore::another_file_message(const std::string& path) {
  return "the store at " + path +
         " is another file than the one this was read from (another program put it in its place while Vesk had it "
         "open): nothing was changed. Look at it again.";
}

std::string VeskStore::being_written_message(const std::string& path) {
  return "the database at " + path +
         " is being written where this reader cannot follow: it changed during every read, and the write-ahead log it "
         "is written through cannot be seen from here";
}

VeskResult<std::vector<ProjectRecord>> VeskStore::list_projects() {
  return with_db([](db::Db& db) -> VeskResult<std::vector<ProjectRecord>> {
    // The count is a subquery, so a project without sessions is still listed, with 0. NOCASE puts
    // "alpha" before "Beta", where byte order would reverse them; it folds ASCII letters only.
    auto statement = db.prepare(
        "SELECT p.id, p.name, p.description,"
        " (SELECT count(*) FROM sessions WHERE project_id = p.id)"
        " FROM projects p ORDER BY p.name COLLATE NOCASE");
    if (!statement) return std::unexpected(statement.error());
    std::vector<ProjectRecord> projects;
    auto rows = statement->for_each_row([&](const db::Statement& row) {
      projects.push_back(
          ProjectRecord{row.column_int64(0), row.column_text(1), row.column_optional_text(2), row.column_int64(3)});
    });
    if (!rows) return std::unexpected(rows.error());
    return projects;
  });
}

VeskResult<std::vector<SessionSummary>> VeskStore::list_sessions(const std::optional<std::string>& kind,
                                                                 std::optional<int64_t> project_id, uint32_t limit,
                                                                 uint32_t offset) {
  return with_db([&](db::Db& db) -> VeskResult<std::vector<SessionSummary>> {
    // A null kind or project_id switches its filter off; sessions without a project therefore
    // appear only when no project is asked for. The inner SELECT picks the first three segments
    // before they are joined, and coalesce covers a session with none, where group_concat gives
    // NULL. Limit 20 with offset 40 returns the 41st to 60th highest ids.
    auto statement = db.prepare(
        "SELECT s.id, s.kind, s.title, s.started_at, s.project_id,"
        " (SELECT count(*) FROM segments WHERE session_id = s.id),"
        " (SELECT count(*) FROM session_speakers WHERE session_id = s.id),"
        " coalesce((SELECT group_concat(text, ' ') FROM ("
        "   SELECT text FROM segments WHERE session_id = s.id ORDER BY t_start_ms, id LIMIT 3)), '')"
        " FROM sessions s"
        " WHERE (?1 IS NULL OR s.kind = ?1) AND (?2 IS NULL OR s.project_id = ?2)"
        " ORDER BY s.id DESC LIMIT ?3 OFFSET ?4");
    if (!statement) return std::unexpected(statement.error());
    // Widening to 64 bits keeps a large uint32_t positive; SQLite takes a negative LIMIT as no
    // limit.
    if (auto bound = statement->bind_all(kind, project_id, int64_t{limit}, int64_t{offset}); !bound)
      return std::unexpected(bound.error());
    std::vector<SessionSummary> sessions;
    auto rows = statement->for_each_row([&](const db::Statement& row) {
      sessions.push_back(SessionSummary{row.column_int64(0), row.column_text(1), row.column_optional_text(2),
                                        row.column_text(3), row.column_optional_int64(4), row.column_int64(5),
                                        row.column_int64(6), knowledge::truncate_chars(row.column_text(7), 120)});
    });
    if (!rows) return std::unexpected(rows.error());
    return sessions;
  });
}

VeskResult<std::vector<MeetingRecord>> VeskStore::recent_meetings(uint32_t limit) {
  return with_db([&](db::Db& db) -> VeskResult<std::vector<MeetingRecord>> {
    // Ordered by id, so the meetings recorded last come first, whatever their started_at says.
    auto statement = db.prepare(
        "SELECT s.id, s.title, s.started_at, s.ended_at, s.audio_path,"
        " (SELECT count(*) FROM segments WHERE session_id = s.id),"
        " (SELECT count(*) FROM session_speakers WHERE session_id = s.id)"
        " FROM sessions s WHERE s.kind = 'meeting' ORDER BY s.id DESC LIMIT ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(int64_t{limit}); !bound) return std::unexpected(bound.error());
    std::vector<MeetingRecord> meetings;
    auto rows = statement->for_each_row([&](const db::Statement& row) {
      meetings.push_back(MeetingRecord{row.column_int64(0), row.column_optional_text(1), row.column_text(2),
                                       row.column_optional_text(3), row.column_optional_text(4), row.column_int64(5),
                                       row.column_int64(6)});
    });
    if (!rows) return std::unexpected(rows.error());
    return meetings;
  });
}

// Reads the kind first, then the segments, both under one hold of the lock. A known session
// without segments also gives an empty string, so an empty result does not prove the id unknown.
VeskResult<std::string> VeskStore::session_transcript(int64_t id) {
  return with_db([&](db::Db& db) -> VeskResult<std::string> {
    auto kind_statement = db.prepare("SELECT kind FROM sessions WHERE id = ?1");
    if (!kind_statement) return std::unexpected(kind_statement.error());
    if (auto bound = kind_statement->bind_all(id); !bound) return std::unexpected(bound.error());
    auto found = kind_statement->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::string();
    const bool meeting = kind_statement->column_text(0) == "meeting";

    // The LEFT JOIN keeps segments that have no matching speaker; an inner join would drop their
    // text.
    auto statement = db.prepare(
        "SELECT seg.t_start_ms, sp.display_name, seg.text FROM segments seg"
        " LEFT JOIN speakers sp ON sp.id = seg.speaker_id"
        " WHERE seg.session_id = ?1 ORDER BY seg.t_start_ms");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(id); !bound) return std::unexpected(bound.error());
    std::string transcript;
    bool first = true;
    while (true) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const int64_t start_ms = statement->column_int64(0);
      char stamp[48];
      // Minutes are not carried into hours: 3725000 ms gives 62 whole minutes and 3725 % 60 = 5
      // seconds, so "[62:05] ".
      std::snprintf(stamp, sizeof stamp, "[%02lld:%02lld] ", static_cast<long long>(start_ms / 60000),
                    static_cast<long long>((start_ms / 1000) % 60));
      // Written before every line but the first, so the transcript has no trailing newline.
      if (!first) transcript += '\n';
      first = false;
      transcript += stamp;
      // Without a name, only a meeting's line gets a label; other kinds show the text right after
      // the stamp.
      if (auto name = statement->column_optional_text(1)) {
        transcript += *name + ": ";
      } else if (meeting) {
        transcript += "Unknown: ";
      }
      transcript += statement->column_text(2);
    }
    return transcript;
  });
}

}  // namespace vesk_core::ffi
