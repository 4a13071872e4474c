#pragma once
// One blob column read piece by piece straight from the database (SQLite's
// incremental blob I/O), row after row, without copying a whole blob first.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::db {

class Db;

class BlobReader {
 public:
  // `table` and `column` name the blob column; `rowid` its first row.
  static ffi::VeskResult<BlobReader> open(const Db& db, const char* table, const char* column, int64_t rowid);
  BlobReader(BlobReader&& other) noexcept;
  BlobReader& operator=(BlobReader&&) = delete;
  BlobReader(const BlobReader&) = delete;
  ~BlobReader();

  // Moves to another row of the same column.
  ffi::VeskResult<void> reopen(int64_t rowid);
  size_t size() const { return static_cast<size_t>(sqlite3_blob_bytes(blob_)); }
  // Fills `out` from the byte at `offset`.
  ffi::VeskResult<void> read(std::span<std::byte> out, size_t offset) const;

 private:
  BlobReader(sqlite3* connection, sqlite3_blob* blob) : connection_(connection), blob_(blob) {}
  sqlite3* connection_;  // borrowed from the Db
  sqlite3_blob* blob_;
};

}  // namespace vesk_core::db
