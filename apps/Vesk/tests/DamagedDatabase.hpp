#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vesk::testing {

// Overwrites the page that holds a table's root with junk, as a failing disk or a
// careless copy would: the file still opens, and reading that table finds the
// database malformed. The database must be closed (its changes in the main file).
inline void damageTable(const std::filesystem::path& database, const std::string& table) {
  sqlite3* db = nullptr;
  std::int64_t page = 0;
  int pageSize = 0;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const auto query =
        "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema WHERE name = '" + table + "'";
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      page = sqlite3_column_int64(statement, 0);
      pageSize = sqlite3_column_int(statement, 1);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  if (page < 2 || pageSize <= 0) throw std::runtime_error("no table " + table + " in " + database.string());
  std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize);
  const std::string junk(static_cast<std::size_t>(pageSize), '\x5a');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace vesk::testing
