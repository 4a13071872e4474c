// The writer's open and the operations only the application uses: recording
// dictations and meetings, projects, the user dictionary.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "vesk-core/src/ffi/VeskStore.hpp"
#include "vesk-core/src/knowledge/text.hpp"

namespace vesk_core::ffi {

namespace {

// The first line (without a carriage return before its line feed), at most 60
// code points; never trimmed.
std::string dictation_title(std::string_view text) {
  // Without a line feed, find gives npos and the whole text is the line.
  std::string_view line = text.substr(0, text.find('\n'));
  // The size test tells whether a line feed was found: "Hi\r\nthere" gives "Hi", while a lone
  // "Hi\r" keeps its carriage return.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return knowledge::first_chars(line, 60);
}

// Compares byte by byte and folds only A to Z, so "Vesk" equals "VESK" but "É" and "é" stay
// different.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Keeps the aliases in their given order and the first spelling of each. With the term "Vesk", the
// aliases " vesk ", "Vesc", "VESC" and "" become ["Vesc"]. The term must come already trimmed, as
// both callers pass it, or an alias equal to it would be kept.
std::string normalized_aliases_json(std::string_view term, const std::vector<std::string>& aliases) {
  std::vector<std::string> kept;
  for (const auto& alias : aliases) {
    const std::string_view trimmed = knowledge::trim_white_space(alias);
    if (trimmed.empty() || equal_ignoring_ascii_case(trimmed, term)) continue;
    bool seen = false;
    for (const auto& other : kept) seen = seen || equal_ignoring_ascii_case(trimmed, other);
    if (!seen) kept.emplace_back(trimmed);
  }
  // dump throws on text that is not UTF-8. Catching it here lets the term be written all the same,
  // but with no aliases at all, not just without the bad one.
  try {
    return nlohmann::json(kept).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";  // an alias that is not valid UTF-8
  }
}

// The reverse of normalized_aliases_json. Parsing with exceptions off turns malformed text into a
// value that is not an array, so it gives an empty list. One element that is not a string empties
// the list too: ["a", 1] gives nothing, not "a".
std::vector<std::string> parse_aliases(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return {};
  std::vector<std::string> aliases;
  for (const auto& element : json) {
    if (!element.is_string()) return {};
    aliases.push_back(element.get<std::string>());
  }
  return aliases;
}

// Reads the ids to the end before returning, so the caller can then change the rows they came from
// without a query still running over them.
VeskResult<std::vector<int64_t>> select_ids(db::Db& db, std::string_view sql, int64_t parameter) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(parameter); !bound) return std::unexpected(bound.error());
  std::vector<int64_t> ids;
  auto rows = statement->for_each_row([&](const db::Statement& row) { ids.push_back(row.column_int64(0)); });
  if (!rows) return std::unexpected(rows.error());
  return ids;
}

// A vector's rowid is its chunk's id, and project 0 stands for no project. An id without a vector
// matches no row and is not an error. The updates are separate statements, so callers run this
// inside their transaction.
VeskResult<void> set_vector_project(db::Db& db, const std::vector<int64_t>& chunk_ids, int64_t project_id) {
  auto statement = db.prepare("UPDATE chunk_embeddings SET project_id = ?1 WHERE rowid = ?2");
  if (!statement) return std::unexpected(statement.error());
  for (const int64_t chunk_id : chunk_ids) {
    // SQLite refuses to bind to a statement that has run until it is reset.
    statement->reset();
    if (auto bound = statement->bind_all(project_id, chunk_id); !bound) return std::unexpected(bound.error());
    if (auto ran = statement->execute(); !ran) return std::unexpected(ran.error());
  }
  return {};
}

// The session, its segment and its cleaned text, inside the caller's transaction.
VeskResult<int64_t> insert_dictation(db::Db& db, const DictationInput& dictation) {
  // A cleaned text that is present but empty still wins over the raw one and gives an empty title.
  const std::string title = dictation_title(dictation.cleaned_text.value_or(dictation.raw_text));
  auto session_id = db.insert(
      "INSERT INTO sessions (kind, title, started_at, ended_at, app_context)"
      " VALUES ('dictation', ?1, ?2, ?3, ?4)",
      title, dictation.started_at, dictation.ended_at, dictation.app_context);
  if (!session_id) return session_id;
  // The one segment spans the whole dictation and holds the raw text even when there is a cleaned
  // one. A negative duration is stored as 0, so the end never precedes the start; the listings
  // read the duration back from t_end_ms.
  auto segment = db.execute("INSERT INTO segments (session_id, t_start_ms, t_end_ms, text) VALUES (?1, 0, ?2, ?3)",
                            *session_id, std::max<int64_t>(dictation.duration_ms, 0), dictation.raw_text);
  if (!segment) return std::unexpected(segment.error());
  // A cleaned text equal to the raw one leaves no note, so the listings give such a dictation back
  // without a cleaned text.
  if (dictation.cleaned_text && *dictation.cleaned_text != dictation.raw_text) {
    auto note = db.execute("INSERT INTO notes (session_id, kind, content) VALUES (?1, 'cleaned', ?2)", *session_id,
                           *dictation.cleaned_text);
    if (!note) return std::unexpected(note.error());
  }
  return session_id;
}

// A dictation as the listings give it back, from the columns of kDictationColumns.
DictationRecord dictation_record(const db::Statement& row) {
  // Columns are read by position, so this order must change together with the select list. Columns
  // 2 and 3 can be NULL: a dictation may have no note or no app context.
  return DictationRecord{row.column_int64(0),         row.column_text(1), row.column_optional_text(2),
                         row.column_optional_text(3), row.column_text(4), row.column_int64(5)};
}

// The note's kind is tested in the join, not in a WHERE, which would drop the dictations without a
// note. insert_dictation writes one segment and at most one cleaned note, so each gives one row.
// Meetings are not excluded here: whoever appends the WHERE must test the session's kind.
constexpr std::string_view kDictationColumns =
    "SELECT s.id, seg.text, n.content, s.app_context, s.started_at, seg.t_end_ms"
    " FROM sessions s JOIN segments seg ON seg.session_id = s.id"
    " LEFT JOIN notes n ON n.session_id = s.id AND n.kind = 'cleaned'";

}  // namespace

VeskResult<std::shared_ptr<VeskStore>> VeskStore::open(const std::string& path,
                                                       knowledge::EmbeddingModelFactory factory) {
  auto db = db::Db::open(path);
  if (!db) return std::unexpected(to_vesk_error(db.error()));
  auto store = std::make_shared<VeskStore>(Token{}, std::move(*db), std::move(factory));
  // Set after construction, as the constructor is not given it; it is the same function that
  // opened the connection above.
  store->open_writer_ = &db::Db::open;
  return store;
}

VeskResult<std::vector<std::string>> VeskStore::take_file_notices() {
  return db_.with([&](db::Db& db) -> VeskResult<std::vector<std::string>> {
    // A read-only connection does not follow the file and has no notices to give.
    if (db.is_read_only()) return std::vector<std::string>();
    if (auto followed = follow_the_file(db); !followed) return std::unexpected(followed.error());
    // The exchange empties the list, so a notice is handed out once. It comes after following the
    // file, so that anything added by that step is in this answer; if following fails, the notices
    // stay for a later call.
    return std::exchange(notices_, {});
  });
}

VeskResult<void> VeskStore::checkpoint_when_idle() {
  return db_.with_after_waiting_calls([&](db::Db& db) -> VeskResult<void> {
    // Nothing to do here counts as success, not as an error.
    if (db.is_read_only() || !db.is_open()) return {};
    // Another file at the path is followed at rest too: until then, another program opening it
    // reads it through the log and index beside the path, which this connection keeps open. A
    // copy written over the file is read anew at the next call, its log left as SQLite keeps it.
    const auto change = db.file_change();
    if (change == db::FileChange::replaced || change == db::FileChange::removed) {
      auto followed = follow_the_file(db);
      if (!followed) return std::unexpected(followed.error());
      return {};
    }
    // A rewritten file is left before idle_ is even asked, so no checkpoint writes this
    // connection's log into the copy.
    if (change == db::FileChange::rewritten || !idle_.due()) return {};
    // idle_ is told how the checkpoint went, whatever the outcome; the call itself still succeeds.
    idle_.checkpointed(db.checkpoint_without_waiting());
    // Comes after the checkpoint, which itself writes to the database file; taken earlier, it
    // would note the file as it was before that write.
    db.saw_file();
    return {};
  });
}

VeskResult<int64_t> VeskStore::record_dictation(const std::string& raw_text,
                                                const std::optional<std::string>& cleaned_text,
                                                const std::optional<std::string>& app_context,
                                                const std::string& started_at, const std::string& ended_at,
                                                int64_t duration_ms) {
  return with_writer([&](db::Db& db) {
    // One transaction: a failure part-way must not leave a session without its text.
    return db.transaction([&] {
      // The fields go in by position, so this order must follow the declaration of DictationInput.
      return insert_dictation(db, {raw_text, cleaned_text, app_context, started_at, ended_at, duration_ms});
    });
  });
}

VeskResult<void> VeskStore::record_dictations(const std::vector<DictationInput>& dictations) {
  return with_writer([&](db::Db& db) {
    // One commit for them all: a commit waits for the disk, the rows do not.
    return db.transaction([&]() -> VeskResult<void> {
      // The first failure ends the loop and fails the whole transaction, so the dictations before
      // it are not kept either. An empty list succeeds and writes nothing.
      for (const auto& dictation : dictations) {
        if (auto inserted = insert_dictation(db, dictation); !inserted) return std::unexpected(inserted.error());
      }
      return {};
    });
  });
}

VeskResult<int64_t> VeskStore::record_meeting(const std::optional<std::string>& title, const std::string& started_at,
                                              const std::string& ended_at, const std::optional<std::string>& audio_path,
                                              const std::vector<MeetingSegmentInput>& segments) {
  return with_writer([&](db::Db& db) {
    return db.transaction([&]() -> VeskResult<int64_t> {
      auto session_id = db.insert(
          "INSERT INTO sessions (kind, title, started_at, ended_at, audio_path)"
          " VALUES ('meeting', ?1, ?2, ?3, ?4)",
          title, started_at, ended_at, audio_path);
      if (!session_id) return session_id;
      // Speakers are known by label within this one meeting only: the same label in another
      // meeting gets a speaker of its own. Segments labelled A, B, A make two speakers and three
      // segments.
      std::unordered_map<std::string, int64_t> speakers;
      for (const auto& segment : segments) {
        if (speakers.contains(segment.speaker_label)) continue;
        auto speaker_id = db.insert("INSERT INTO speakers (display_name) VALUES (?1)", segment.speaker_label);
        if (!speaker_id) return speaker_id;
        auto mapped = db.execute("INSERT INTO session_speakers (session_id, speaker_id, label) VALUES (?1, ?2, ?3)",
                                 *session_id, *speaker_id, segment.speaker_label);
        if (!mapped) return std::unexpected(mapped.error());
        speakers.emplace(segment.speaker_label, *speaker_id);
      }
      // Prepared once and run for each segment. A meeting without segments never runs it and is
      // kept as a session alone.
      auto statement = db.prepare(
          "INSERT INTO segments (session_id, speaker_id, t_start_ms, t_end_ms, text, confidence)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      if (!statement) return std::unexpected(statement.error());
      for (const auto& segment : segments) {
        statement->reset();
        // at() cannot miss, because the loop above entered the label of every segment.
        auto bound = statement->bind_all(*session_id, speakers.at(segment.speaker_label), segment.t_start_ms,
                                         segment.t_end_ms, segment.text, segment.confidence);
        if (!bound) return std::unexpected(bound.error());
        if (auto ran = statement->execute(); !ran) return std::unexpected(ran.error());
      }
      return session_id;
    });
  });
}

VeskResult<std::vector<DictationRecord>> VeskStore::recent_dictations(uint32_t limit) {
  return with_db([&](db::Db& db) -> VeskResult<std::vector<DictationRecord>> {
    // Newest means recorded last, by id; a dictation recorded late with an early start still comes
    // first.
    auto statement =
        db.prepare(std::string(kDictationColumns) + " WHERE s.kind = 'dictation' ORDER BY s.id DESC LIMIT ?1");
    if (!statement) return std::unexpected(statement.error());
    // Widened to 64 bits, a large limit stays positive; SQLite would take a negative one as no
    // limit. A limit of 0 gives no rows.
    if (auto bound = statement->bind_all(int64_t{limit}); !bound) return std::unexpected(bound.error());
    std::vector<DictationRecord> dictations;
    auto rows = statement->for_each_row([&](const db::Statement& row) { dictations.push_back(dictation_record(row)); });
    if (!rows) return std::unexpected(rows.error());
    return dictations;
  });
}

VeskResult<std::vector<DictationRecord>> VeskStore::dictations_started_at(const std::vector<std::string>& started_at) {
  return with_db([&](db::Db& db) -> VeskResult<std::vector<DictationRecord>> {
    // Each instant is one lookup in the sessions' index on their start.
    auto statement =
        db.prepare(std::string(kDictationColumns) + " WHERE s.started_at = ?1 AND s.kind = 'dictation' ORDER BY s.id");
    if (!statement) return std::unexpected(statement.error());
    // Views into the caller's strings, which outlive this call, so no instant is copied.
    std::vector<std::string_view> instants(started_at.begin(), started_at.end());
    // unique drops only neighbours that are equal, so the instants are sorted first. A repeated
    // instant would otherwise list its dictations twice.
    std::ranges::sort(instants);
    const auto repeated = std::ranges::unique(instants);
    instants.erase(repeated.begin(), repeated.end());
    std::vector<DictationRecord> dictations;
    for (const auto instant : instants) {
      statement->reset();
      if (auto bound = statement->bind_all(instant); !bound) return std::unexpected(bound.error());
      auto rows =
          statement->for_each_row([&](const db::Statement& row) { dictations.push_back(dictation_record(row)); });
      if (!rows) return std::unexpected(rows.error());
    }
    // The rows arrive grouped by instant, and ids need not follow the starts: id 7 may have
    // started before id 3. This puts the whole list in the order of recording.
    std::ranges::sort(dictations, {}, &DictationRecord::id);
    return dictations;
  });
}

VeskResult<int64_t> VeskStore::dictation_count() {
  return with_db([](db::Db& db) -> VeskResult<int64_t> {
    // Every session is a dictation or a meeting: counted so, it reads the smallest index of the
    // sessions and the meetings' (db/migrate.cpp), not every session. The table's root and last
    // page are read all the same (the newest session's id), so that sessions that cannot be
    // read are not counted.
    auto statement = db.prepare(
        "SELECT (SELECT count(*) FROM sessions) - (SELECT count(*) FROM sessions WHERE kind = 'meeting'),"
        " (SELECT max(id) FROM sessions)");
    if (!statement) return std::unexpected(statement.error());
    // A SELECT without FROM gives exactly one row, even with no sessions: the counts are then 0
    // and the max is NULL. With 10 sessions, 3 of them meetings, column 0 is 7; column 1 is never
    // used.
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return statement->column_int64(0);
  });
}

VeskResult<void> VeskStore::delete_dictation(int64_t id) {
  // Names::rows goes with the calls that take the id of an existing row; those that only insert
  // leave it out.
  return with_writer(
      [&](db::Db& db) -> VeskResult<void> {
        // The kind keeps a meeting's id from deleting the meeting. An id that matches nothing
        // succeeds without a change.
        auto ran = db.execute("DELETE FROM sessions WHERE id = ?1 AND kind = 'dictation'", id);
        if (!ran) return std::unexpected(ran.error());
        return {};
      },
      Names::rows);
}

VeskResult<int64_t> VeskStore::create_project(const std::string& name, const std::optional<std::string>& description) {
  return with_writer([&](db::Db& db) {
    return db.insert("INSERT INTO projects (name, description) VALUES (?1, ?2)", name, description);
  });
}

// A session's project is held twice, in its own row and in the vectors of its chunks, so both
// change in one transaction. Without a project the session gets NULL and the vectors 0. The
// session may be of either kind, and an unknown id changes nothing.
VeskResult<void> VeskStore::assign_session(int64_t session_id, std::optional<int64_t> project_id) {
  return with_writer(
      [&](db::Db& db) {
        return db.transaction([&]() -> VeskResult<void> {
          auto updated = db.execute("UPDATE sessions SET project_id = ?1 WHERE id = ?2", project_id, session_id);
          if (!updated) return std::unexpected(updated.error());
          auto chunk_ids = select_ids(db, "SELECT id FROM chunks WHERE session_id = ?1", session_id);
          if (!chunk_ids) return std::unexpected(chunk_ids.error());
          return set_vector_project(db, *chunk_ids, project_id.value_or(0));
        });
      },
      Names::rows);
}

VeskResult<void> VeskStore::delete_project(int64_t id) {
  return with_writer(
      [&](db::Db& db) {
        return db.transaction([&]() -> VeskResult<void> {
          // Read before the delete, because the chunks are found through the project_id of their
          // sessions, which the deletion may clear.
          auto chunk_ids = select_ids(
              db, "SELECT c.id FROM chunks c JOIN sessions s ON s.id = c.session_id WHERE s.project_id = ?1", id);
          if (!chunk_ids) return std::unexpected(chunk_ids.error());
          if (auto deleted = db.execute("DELETE FROM projects WHERE id = ?1", id); !deleted)
            return std::unexpected(deleted.error());
          // The sessions and their chunks are not deleted here; their vectors move to no project.
          return set_vector_project(db, *chunk_ids, 0);
        });
      },
      Names::rows);
}

VeskResult<std::vector<DictionaryEntry>> VeskStore::list_dictionary() {
  return with_db([](db::Db& db) -> VeskResult<std::vector<DictionaryEntry>> {
    // NOCASE folds only ASCII letters, so "apple" sorts before "Banana", but accented letters come
    // after z.
    auto statement = db.prepare("SELECT id, term, aliases, enabled FROM dictionary ORDER BY term COLLATE NOCASE");
    if (!statement) return std::unexpected(statement.error());
    std::vector<DictionaryEntry> entries;
    auto rows = statement->for_each_row([&](const db::Statement& row) {
      // Aliases that cannot be parsed show as none instead of failing the whole listing.
      entries.push_back(DictionaryEntry{row.column_int64(0), row.column_text(1), parse_aliases(row.column_text(2)),
                                        row.column_int64(3) != 0});
    });
    if (!rows) return std::unexpected(rows.error());
    return entries;
  });
}

VeskResult<int64_t> VeskStore::add_dictionary_term(std::string_view term, const std::vector<std::string>& aliases) {
  const std::string_view trimmed = knowledge::trim_white_space(term);
  // Tested before the writer is asked for, so a blank term fails without touching the database.
  if (trimmed.empty()) return fail("dictionary term cannot be empty");
  return with_writer([&](db::Db& db) {
    // The aliases are compared with the trimmed term, the one stored. Whether the entry is enabled
    // is left to the column's default.
    return db.insert("INSERT INTO dictionary (term, aliases) VALUES (?1, ?2)", trimmed,
                     normalized_aliases_json(trimmed, aliases));
  });
}

VeskResult<void> VeskStore::update_dictionary_term(int64_t id, std::string_view term,
                                                   const std::vector<std::string>& aliases, bool enabled) {
  const std::string_view trimmed = knowledge::trim_white_space(term);
  if (trimmed.empty()) return fail("dictionary term cannot be empty");
  return with_writer(
      [&](db::Db& db) -> VeskResult<void> {
        // Replaces all three values, so the caller must pass the full list of aliases, not only
        // new ones. An unknown id updates nothing and still succeeds.
        auto ran = db.execute("UPDATE dictionary SET term = ?1, aliases = ?2, enabled = ?3 WHERE id = ?4", trimmed,
                              normalized_aliases_json(trimmed, aliases), int64_t{enabled ? 1 : 0}, id);
        if (!ran) return std::unexpected(ran.error());
        return {};
      },
      Names::rows);
}

VeskResult<void> VeskStore::delete_dictionary_term(int64_t id) {
  return with_writer(
      [&](db::Db& db) -> VeskResult<void> {
        // Deleting an entry that is already gone succeeds too.
        auto ran = db.execute("DELETE FROM dictionary WHERE id = ?1", id);
        if (!ran) return std::unexpected(ran.error());
        return {};
      },
      Names::rows);
}

}  // namespace vesk_core::ffi
