/*
 * Reads a blob column through one SQLite handle that open() acquires, reopen() moves and the
 * destructor closes; errors carry the connection's message.
 */
#include "vesk-core/src/db/BlobReader.hpp"

#include <utility>

#include "vesk-core/src/db/Db.hpp"

namespace vesk_core::db {

ffi::VeskResult<BlobReader> BlobReader::open(const Db& db, const char* table, const char* column, int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db.connection(), "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return ffi::fail(sqlite3_errmsg(db.connection()));
  }
  return BlobReader(db.connection(), blob);
}

// The source is left with a null handle, which its destructor closes as a no-op.
BlobReader::BlobReader(BlobReader&& other) noexcept
    : connection_(other.connection_), blob_(std::exchange(other.blob_, nullptr)) {}

BlobReader::~BlobReader() { sqlite3_blob_close(blob_); }

ffi::VeskResult<void> BlobReader::reopen(int64_t rowid) {
  // A failed move aborts the handle, so later reads fail too.
  if (sqlite3_blob_reopen(blob_, rowid) != SQLITE_OK) return ffi::fail(sqlite3_errmsg(connection_));
  return {};
}

ffi::VeskResult<void> BlobReader::read(std::span<std::byte> out, size_t offset) const {
  // Reading past the end fails outright: 4 bytes at offset 8 of a 10-byte blob.
  if (sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)) != SQLITE_OK)
    return ffi::fail(sqlite3_errmsg(connection_));
  return {};
}

}  // namespace vesk_core::db
