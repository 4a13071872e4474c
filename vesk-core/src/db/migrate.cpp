// The writer's side of the connection: creating, configuring and migrating the file.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "vesk-core/src/db/Db.hpp"

namespace vesk_core::db {

namespace {

constexpr const char* kMigration1 = R"sql(
CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  description TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
  kind TEXT NOT NULL CHECK (kind IN ('dictation','meeting')),
  title TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  audio_path TEXT,
  app_context TEXT
);
CREATE INDEX idx_sessions_project ON sessions(project_id);
CREATE INDEX idx_sessions_started ON sessions(started_at);
CREATE TABLE speakers (
  id INTEGER PRIMARY KEY,
  display_name TEXT,
  voiceprint BLOB,
  embedding_dims INTEGER
);
CREATE TABLE session_speakers (
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  speaker_id INTEGER NOT NULL REFERENCES speakers(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  PRIMARY KEY (session_id, label)
);
CREATE TABLE segments (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  speaker_id INTEGER REFERENCES speakers(id) ON DELETE SET NULL,
  t_start_ms INTEGER NOT NULL,
  t_end_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  confidence REAL
);
CREATE INDEX idx_segments_session ON segments(session_id, t_start_ms);
CREATE TABLE chunks (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  seg_start_id INTEGER NOT NULL REFERENCES segments(id),
  seg_end_id INTEGER NOT NULL REFERENCES segments(id),
  text TEXT NOT NULL,
  token_count INTEGER,
  pos INTEGER NOT NULL
);
CREATE INDEX idx_chunks_session ON chunks(session_id, pos);
CREATE TABLE notes (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='chunks', content_rowid='id');
CREATE TRIGGER chunks_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER chunks_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER chunks_au AFTER UPDATE OF text ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO chunks_fts(rowid, text) VALUES (new.id, new.text);
END;
)sql";

constexpr const char* kMigration2 = R"sql(
CREATE VIRTUAL TABLE chunk_embeddings USING vec0(
  embedding float[384],
  +model_id TEXT,
  +session_id INTEGER,
  +project_id INTEGER
);
)sql";

constexpr const char* kMigration3 = R"sql(
CREATE TABLE dictionary (
  id INTEGER PRIMARY KEY,
  term TEXT NOT NULL UNIQUE,
  aliases TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
)sql";

constexpr std::array<const char*, 3> kMigrations = {kMigration1, kMigration2, kMigration3};

}  // namespace

std::expected<Db, Error> Db::open(const std::string& path, std::unique_ptr<WriterLock> held) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  for (int attempt = 1;; ++attempt) {
    // Made when missing; nothing is read before the writer holds its lock.
    auto db = open_connection(*uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                              false);
    if (!db) return db;
    const std::string file = sqlite3_db_filename(db->connection(), "main");
    if (!held || !held->is_beside(file)) {
      held.reset();
      auto lock = WriterLock::take(file, path);
      if (!lock) return std::unexpected(lock.error());
      held = std::move(*lock);
    }
    db->writer_lock_ = std::move(held);
    auto migrated = migrate(*db);
    // SQLite's own close of a connection that no other has the file open beside removes the
    // index read as stale (read_as_damaged), and the next connection makes it anew.
    if (!migrated && attempt == 1 && read_as_damaged(migrated.error())) {
      held = db->take_writer_lock();
      continue;
    }
    // Another program may have put another file at the path meanwhile, which can also make the
    // migration fail (SQLite refuses to write a file moved away, and to make its log once none
    // lies at the name): the path is opened again.
    const auto opened = open_file_of(db->connection(), path);
    if (!opened) {
      if (attempt < 5) {
        held = db->take_writer_lock();
        continue;
      }
      return std::unexpected(IoError{"the store at " + path + " kept changing while Vesk opened it"});
    }
    if (!migrated) return std::unexpected(damage_said_truly(migrated.error(), *uri, path));
    db->path_ = path;
    db->seen_ = *opened;
    // A file that SQLite could open only for reading (another user's, immutable) is never
    // written through this connection: another open takes the lock once it can be.
    if (sqlite3_db_readonly(db->connection(), "main") == 1) db->writer_lock_.reset();
    return db;
  }
}

std::expected<Db, Error> Db::open_in_memory() {
  auto db = open_connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, false);
  if (!db) return db;
  if (auto migrated = migrate(*db); !migrated) return std::unexpected(migrated.error());
  return db;
}

std::expected<void, Error> Db::migrate(Db& db) {
  if (auto configured = configure_writer(db); !configured) return configured;
  return run_migrations(db);
}

std::expected<void, Error> Db::configure_writer(Db& db) {
  sqlite3* connection = db.connection();
  // The wait first: a reader opening or closing the file meanwhile holds its lock a moment,
  // and taking the log's mode must wait for it, not fail.
  for (const char* pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA foreign_keys = ON"}) {
    if (sqlite3_exec(connection, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(database_error(connection));
  }
  for (const char* pragma : kPageSettings) {
    if (sqlite3_exec(connection, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(database_error(connection));
  }
  // SQLite answers with the mode the file is in: the old one while another connection has the
  // file open (a reader of a file put in place in rollback mode), or that it is busy, which
  // SQLite never waits for there, and is asked again as a busy wait would, for as long (a
  // database in memory has a mode of its own).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) != SQLITE_OK)
      return std::unexpected(database_error(connection));
    const int rc = sqlite3_step(statement);
    const std::string mode = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) : "";
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW && (rc & 0xFF) != SQLITE_BUSY) return std::unexpected(database_error(connection));
    if (mode == "wal" || mode == "memory") return {};
    if (std::chrono::steady_clock::now() >= give_up)
      return std::unexpected(DatabaseError{SQLITE_BUSY, "database is locked"});
    std::this_thread::sleep_for(pause);
  }
}

std::expected<void, Error> Db::run_migrations(Db& db) {
  sqlite3* connection = db.connection();
  // Each step commits with its version number or not at all, so a failure part-way never
  // leaves objects behind that would make the next open's retry fail. The store's one writer
  // (WriterLock) is the only program that takes them.
  for (;;) {
    auto version = db.user_version();
    if (!version) return std::unexpected(version.error());
    if (*version < 0 || *version >= kSchemaVersion) break;
    const int64_t number = *version + 1;
    const std::string batch = "BEGIN IMMEDIATE;\n" + std::string(kMigrations[number - 1]) +
                              "PRAGMA user_version = " + std::to_string(number) + ";\nCOMMIT;";
    if (sqlite3_exec(connection, batch.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      const DatabaseError error = database_error(connection);
      if (sqlite3_get_autocommit(connection) == 0) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
      return std::unexpected(error);
    }
  }
  // A dictation's cleaned text is found by its session: without the first index each such
  // lookup reads every note. The second holds the meetings alone: the dictations on record,
  // counted at every start, are the sessions (counted from their smallest index) but those,
  // where counting them by their kind reads every session. Outside the numbered steps, so
  // that a file of this version gets them at its next writer's open and a reader never needs
  // them; a file that cannot take them now (read-only, a full disk) still opens, and works
  // without them.
  sqlite3_exec(connection,
               "CREATE INDEX IF NOT EXISTS idx_notes_session ON notes(session_id);"
               "CREATE INDEX IF NOT EXISTS idx_sessions_meetings ON sessions(id) WHERE kind = 'meeting'",
               nullptr, nullptr, nullptr);
  return {};
}

}  // namespace vesk_core::db
