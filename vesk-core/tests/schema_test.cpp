// The file format: migrations, triggers, constraints and the writer's settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/tests/store_fixture.hpp"

namespace {

using vesk_core::db::Db;
using vesk_core::testing::RawDb;

// Creates or opens stores through Db or StoreFixture, then inspects the same file over a separate
// RawDb connection. The tests for older and damaged files work the other way round: raw SQL first
// shapes the file, that connection closes at the end of its block, and Db::open then has to
// migrate it, fail or leave it. An in-memory database has no file to reopen, so its test asks the
// Db handle itself. The last two tests change rows by raw SQL to exercise triggers, constraints
// and foreign keys.
constexpr const char* kObjects =
    "SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema"
    " WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'chunks_fts_%' AND name NOT LIKE 'chunk_embeddings_%'"
    " ORDER BY name)";

TEST(Schema, NewFileIsCreatedAtVersionThreeWithEveryObject) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  ASSERT_TRUE(Db::open(path.string()).has_value());
  RawDb raw(path);
  EXPECT_EQ(raw.column("PRAGMA user_version"), "3");
  // WAL mode is recorded in the file itself, so a new connection reports it without having set it.
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), "wal");
  // In a LIKE pattern _ matches one character, so 'chunks_fts_%' needs something after chunks_fts:
  // the shadow tables drop out while chunks_fts itself stays. A new table, index or trigger must
  // be added here in sorted place.
  EXPECT_EQ(raw.column(kObjects),
            "chunk_embeddings,chunks,chunks_ad,chunks_ai,chunks_au,chunks_fts,dictionary,idx_chunks_session,"
            "idx_notes_session,idx_segments_session,idx_sessions_meetings,idx_sessions_project,idx_sessions_started,"
            "notes,projects,"
            "segments,session_speakers,sessions,speakers");
  EXPECT_NE(raw.column("SELECT sql FROM sqlite_schema WHERE name = 'chunk_embeddings'").find("float[384]"),
            std::string::npos);

  // As another program sees the file: the sqlite3 tool, without sqlite-vec.
  const std::string command = "sqlite3 -readonly '" + path.string() +
                              "' 'PRAGMA user_version; PRAGMA journal_mode;"
                              " SELECT sql FROM sqlite_schema WHERE name = '\\''chunks_fts'\\'';' 2>&1";
  // The command sends stderr into the same pipe, so a missing tool or a failed query shows up in
  // the comparison below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  EXPECT_EQ(output, "3\nwal\nCREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='chunks', content_rowid='id')\n");
}

// Files left at each earlier version by older builds are brought to version 3
// without touching their rows; a newer file is left alone.
TEST(Schema, MigratesFromEachOlderVersionAndLeavesNewerOnesAlone) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    vesk::testing::TempDir dir;
    const auto path = dir / "vesk.sqlite";
    {
      // An older file: a migrated one without what later migrations add. (The
      // process has registered vec0, so this plain connection can drop it.)
      ASSERT_TRUE(Db::open(path.string()).has_value());
      RawDb raw(path);
      ASSERT_TRUE(raw.exec("DROP TABLE dictionary"));
      // Version 1 lacks both tables and version 2 just dictionary, so the first pass needs two
      // migration steps and the second one.
      if (version == 1) {
        ASSERT_TRUE(raw.exec("DROP TABLE chunk_embeddings")) << raw.error();
      }
      // Db::open left the number at 3; without lowering it the file would still claim to be
      // current.
      ASSERT_TRUE(raw.exec("PRAGMA user_version = " + std::to_string(version)));
      ASSERT_TRUE(raw.exec("INSERT INTO projects (name) VALUES ('kept')"));
    }
    ASSERT_TRUE(Db::open(path.string()).has_value());
    RawDb raw(path);
    EXPECT_EQ(raw.column("PRAGMA user_version"), "3");
    EXPECT_EQ(raw.column("SELECT name FROM projects"), "kept");
    EXPECT_EQ(raw.column("SELECT count(*) FROM sqlite_schema WHERE name IN ('chunk_embeddings', 'dictionary')"), "2");
  }

  // A file of this version made before notes were indexed by their session gets the index.
  {
    vesk::testing::TempDir current;
    const auto file = current / "vesk.sqlite";
    ASSERT_TRUE(Db::open(file.string()).has_value());
    // The version stays at 3 here, so no numbered migration is due and the open must restore the
    // index by other means.
    ASSERT_TRUE(RawDb(file).exec("DROP INDEX idx_notes_session"));
    ASSERT_TRUE(Db::open(file.string()).has_value());
    EXPECT_EQ(RawDb(file).column("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_notes_session'"), "1");
  }

  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  {
    RawDb raw(path);
    ASSERT_TRUE(raw.exec("PRAGMA user_version = 7"));
  }
  ASSERT_TRUE(Db::open(path.string()).has_value());
  RawDb raw(path);
  EXPECT_EQ(raw.column("PRAGMA user_version"), "7");
  // An empty schema shows that no table was created, which the unchanged version number alone
  // would not prove.
  EXPECT_EQ(raw.column("SELECT count(*) FROM sqlite_schema"), "0");
}

// A migration step that fails part-way leaves nothing of itself behind, so the
// next open retries it cleanly.
TEST(Schema, FailedMigrationStepIsRolledBackAndRetriedOnNextOpen) {
  vesk::testing::TempDir dir;
  const auto path = dir / "vesk.sqlite";
  {
    RawDb raw(path);
    // Migration 1 creates `projects` first and `notes` later; a view named `notes`
    // makes its CREATE TABLE fail after `projects` was created.
    ASSERT_TRUE(raw.exec("CREATE VIEW notes AS SELECT 1"));
  }
  auto failed = Db::open(path.string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(vesk_core::to_vesk_error(failed.error()).message, "database error: view notes already exists");
  {
    RawDb raw(path);
    // The version and the tables must roll back together: a leftover projects table could block
    // the retry.
    EXPECT_EQ(raw.column("PRAGMA user_version"), "0");
    EXPECT_EQ(raw.column("SELECT count(*) FROM sqlite_schema WHERE name = 'projects'"), "0");
    ASSERT_TRUE(raw.exec("DROP VIEW notes"));
  }
  ASSERT_TRUE(Db::open(path.string()).has_value());
  EXPECT_EQ(RawDb(path).column("PRAGMA user_version"), "3");
}

TEST(Schema, InMemoryDatabaseIsMigratedToo) {
  auto db = Db::open_in_memory();
  ASSERT_TRUE(db.has_value());
  auto version = db->prepare("PRAGMA user_version");
  ASSERT_TRUE(version.has_value() && version->step().value());
  EXPECT_EQ(version->column_int64(0), 3);
}

TEST(Schema, TriggersKeepTheFullTextIndexInStep) {
  vesk_core::testing::StoreFixture f;
  RawDb raw(f.path);
  ASSERT_TRUE(raw.exec("INSERT INTO sessions (kind, started_at) VALUES ('dictation', 't')"));
  ASSERT_TRUE(raw.exec("INSERT INTO segments (session_id, t_start_ms, t_end_ms, text) VALUES (1, 0, 1, 'x')"));
  // Id 5 differs from the 1 a first row would get by default, so a match returning 5 shows that
  // index rowids follow chunk ids.
  ASSERT_TRUE(
      raw.exec("INSERT INTO chunks (id, session_id, seg_start_id, seg_end_id, text, pos)"
               " VALUES (5, 1, 1, 1, 'budget review tomorrow', 0)"));
  const auto match = [&](const char* word) {
    return raw.column(std::string("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH '") + word + "'");
  };
  EXPECT_EQ(match("budget"), "5");
  // The index keeps no copy of the text, so the update has to remove the old words as well as add
  // the new ones.
  ASSERT_TRUE(raw.exec("UPDATE chunks SET text = 'holiday plans' WHERE id = 5"));
  EXPECT_EQ(match("budget"), "");
  EXPECT_EQ(match("holiday"), "5");
  ASSERT_TRUE(raw.exec("DELETE FROM chunks WHERE id = 5"));
  EXPECT_EQ(match("holiday"), "");
}

TEST(Schema, ConstraintsDefaultsAndDeleteActions) {
  vesk_core::testing::StoreFixture f;
  RawDb raw(f.path);
  // SQLite applies this setting per connection; the delete actions below depend on it.
  ASSERT_TRUE(raw.exec("PRAGMA foreign_keys = ON"));
  EXPECT_FALSE(raw.exec("INSERT INTO sessions (kind, started_at) VALUES ('memo', 't')"));
  EXPECT_NE(raw.error().find("CHECK constraint failed"), std::string::npos);
  // Both spellings are accepted, so project names are unique by exact case.
  EXPECT_TRUE(raw.exec("INSERT INTO projects (name) VALUES ('Alpha'), ('alpha')"));
  EXPECT_FALSE(raw.exec("INSERT INTO projects (name) VALUES ('Alpha')"));
  EXPECT_EQ(raw.error(), "UNIQUE constraint failed: projects.name");
  ASSERT_TRUE(raw.exec("INSERT INTO dictionary (term) VALUES ('Zorbin')"));
  EXPECT_EQ(raw.column("SELECT aliases || enabled FROM dictionary"), "[]1");
  EXPECT_EQ(raw.column("SELECT created_at LIKE '____-__-__T__:__:__.___Z' FROM dictionary"), "1");

  const int64_t project = f.store->create_project("P", std::nullopt).value();
  f.dictation("delete me");
  // The rejected 'memo' insert left no row, so the dictation is session 1.
  ASSERT_TRUE(f.store->assign_session(1, project).has_value());
  // Indexing creates the chunk and vector that the final count looks for.
  ASSERT_TRUE(f.store->index_pending(f.models()).has_value());
  ASSERT_TRUE(raw.exec("DELETE FROM projects WHERE name = 'P'"));
  // Deleting a project keeps its session and clears the reference.
  EXPECT_EQ(f.sql("SELECT count(*) || ':' || coalesce(project_id, 'NULL') FROM sessions"), "1:NULL");
  ASSERT_TRUE(raw.exec("DELETE FROM sessions"));
  // The digits count segments, chunks and vectors: 001 means the first two went with the session
  // while the vector stayed, as a virtual table cannot carry a foreign key.
  EXPECT_EQ(f.sql("SELECT (SELECT count(*) FROM segments) || (SELECT count(*) FROM chunks) ||"
                  " (SELECT count(*) FROM chunk_embeddings)"),
            "001");
}

}  // namespace
