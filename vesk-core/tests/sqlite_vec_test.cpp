/*
 * Checks that registering sqlite-vec makes vec0 available, next to FTS5, on a database opened
 * afterwards. The test registers first, opens a file in a temporary folder, then fills a vector
 * table and a full-text table and reads one match back from each.
 */
#include "vesk-core/src/db/sqlite_vec.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/TempDir.hpp"

namespace {

// With no row the result is an empty string, so the caller's comparison reports the failure.
std::string query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string text;
  if (sqlite3_step(statement) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  return text;
}

void exec(sqlite3* db, const char* sql) {
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

// A database file opened after registration has vec0 and FTS5.
TEST(SqliteVec, EveryConnectionKnowsVec0AndFts5) {
  ASSERT_TRUE(vesk_core::db::register_sqlite_vec().has_value());
  // Registering again in the same process must succeed too.
  ASSERT_TRUE(vesk_core::db::register_sqlite_vec().has_value());

  vesk::testing::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "knowledge.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(query_text(db, "SELECT vec_version()"), "v0.1.9");

  exec(db, "CREATE VIRTUAL TABLE vectors USING vec0(embedding float[2])");
  exec(db, "INSERT INTO vectors(rowid, embedding) VALUES (1, '[1,0]'), (2, '[0,1]')");
  // The squared distance from [0.1,0.9] is 0.02 to row 2 and 1.62 to row 1, so k = 1 leaves row 2.
  EXPECT_EQ(query_text(db, "SELECT rowid FROM vectors WHERE embedding MATCH '[0.1,0.9]' AND k = 1"), "2");

  exec(db, "CREATE VIRTUAL TABLE notes USING fts5(body)");
  exec(db, "INSERT INTO notes(body) VALUES ('the quarterly budget meeting'), ('a dictated email')");
  EXPECT_EQ(query_text(db, "SELECT body FROM notes WHERE notes MATCH 'budget'"), "the quarterly budget meeting");
  sqlite3_close(db);
}

}  // namespace
