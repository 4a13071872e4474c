/*
 * Wraps one SQLite statement from compilation to finalization, turning result codes into
 * VeskResult values. A caller prepares, binds parameters, steps and reads columns while a row is
 * current, then resets before running the statement again. The object owns its statement handle
 * but borrows the connection, whose last error supplies each SQLite failure's text and code, so
 * that error is read straight after the failing call.
 */
#include "vesk-core/src/db/Statement.hpp"

#include <utility>

namespace vesk_core::db {

ffi::VeskResult<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    // On an error SQLite leaves the handle null, so this does nothing and the connection's error
    // is still there to read.
    sqlite3_finalize(statement);
    return ffi::fail_sqlite(sqlite3_errmsg(connection), sqlite3_extended_errcode(connection));
  }
  return Statement(connection, statement);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would finalize the handle and then keep using it.
  if (this != &other) {
    sqlite3_finalize(statement_);
    connection_ = other.connection_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

ffi::VeskResult<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return ffi::fail_sqlite(sqlite3_errmsg(connection_), sqlite3_extended_errcode(connection_));
}

ffi::VeskResult<void> Statement::bind(int index, int64_t value) {
  return check(sqlite3_bind_int64(statement_, index, value));
}
ffi::VeskResult<void> Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(statement_, index, value));
}
ffi::VeskResult<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the view need not outlive
  // this call.
  return check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
ffi::VeskResult<void> Statement::bind(int index, std::nullptr_t) { return check(sqlite3_bind_null(statement_, index)); }
ffi::VeskResult<void> Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  return check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

ffi::VeskResult<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
  // With no destructor passed, SQLite never frees the pointer: it stays the caller's and must live
  // as long as the statement may use it.
  return check(sqlite3_bind_pointer(statement_, index, pointer, type, nullptr));
}

ffi::VeskResult<std::vector<int64_t>> Statement::first_column_int64s() {
  std::vector<int64_t> values;
  auto stepped = for_each_row([&](const Statement& row) { values.push_back(row.column_int64(0)); });
  // An error partway discards the values collected so far; a result without rows gives an empty
  // vector.
  if (!stepped) return std::unexpected(stepped.error());
  return values;
}

ffi::VeskResult<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return ffi::fail_sqlite(sqlite3_errmsg(connection_), sqlite3_extended_errcode(connection_));
}

ffi::VeskResult<int64_t> Statement::execute() {
  auto row = step();
  if (!row) return std::unexpected(row.error());
  if (*row) return ffi::fail("statement that changes rows returned rows");
  // The count belongs to the connection, not to this statement, so it is read before anything else
  // runs there.
  return sqlite3_changes64(connection_);
}

void Statement::reset() {
  // The code returned here only repeats the failure of the last step, which step() has already
  // reported.
  sqlite3_reset(statement_);
  // A reset alone keeps the old bindings; after this, parameters not bound again are NULL.
  sqlite3_clear_bindings(statement_);
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(statement_, column); }
bool Statement::column_is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  // The length is asked for after the text, because the conversion to text can change it: an
  // integer 42 becomes two bytes. Taking the length also keeps embedded NULs.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::span<const std::byte> Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(statement_, column));
  // SQLite returns null for a zero-length blob as well as for NULL; column_is_null tells them
  // apart.
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // Tested before the read, since column_text turns NULL into an empty string and a conversion
  // makes the column's reported type unreliable.
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}
std::optional<int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}
std::optional<double> Statement::column_optional_double(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_double(column);
}

}  // namespace vesk_core::db
