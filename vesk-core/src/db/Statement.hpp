#pragma once
// A prepared SQLite statement. Failures carry SQLite's error text alone, which is
// what store operations report.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::db {

class Statement {
 public:
  static ffi::VeskResult<Statement> prepare(sqlite3* connection, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters count from 1 (?1, ?2, ...). Absent optionals bind NULL.
  ffi::VeskResult<void> bind(int index, int64_t value);
  ffi::VeskResult<void> bind(int index, double value);
  ffi::VeskResult<void> bind(int index, std::string_view text);
  ffi::VeskResult<void> bind(int index, std::nullptr_t);
  ffi::VeskResult<void> bind_blob(int index, std::span<const std::byte> bytes);
  // A pointer that only an SQL function asking for the same `type` can read; `type`
  // must outlive the binding (a string literal).
  ffi::VeskResult<void> bind_pointer(int index, void* pointer, const char* type);
  template <class T>
  ffi::VeskResult<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  ffi::VeskResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  ffi::VeskResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }

  // Binds every value in order from ?1, checking that the statement takes that many.
  template <class... Values>
  ffi::VeskResult<void> bind_all(const Values&... values) {
    if (sqlite3_bind_parameter_count(statement_) != static_cast<int>(sizeof...(Values)))
      return ffi::fail("wrong number of parameters for statement: expected " +
                       std::to_string(sqlite3_bind_parameter_count(statement_)) + ", got " +
                       std::to_string(sizeof...(Values)));
    int index = 0;
    ffi::VeskResult<void> outcome;
    ((outcome = outcome ? bind(++index, values) : outcome), ...);
    return outcome;
  }

  // True while there is a row to read, false when done.
  ffi::VeskResult<bool> step();
  // Steps a statement that must not return rows; the result is the changed-row count.
  ffi::VeskResult<int64_t> execute();
  void reset();
  // Steps to the end, calling `on_row(*this)` for every row.
  template <class OnRow>
  ffi::VeskResult<void> for_each_row(OnRow&& on_row) {
    while (true) {
      auto row = step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      on_row(static_cast<const Statement&>(*this));
    }
  }

  // Steps to the end and returns every row's first column.
  ffi::VeskResult<std::vector<int64_t>> first_column_int64s();

  int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<int64_t> column_optional_int64(int column) const;
  std::optional<double> column_optional_double(int column) const;
  bool column_is_null(int column) const;
  // Valid until the statement steps, resets or reads the column as another type.
  std::span<const std::byte> column_blob(int column) const;

 private:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  ffi::VeskResult<void> check(int rc) const;

  sqlite3* connection_ = nullptr;  // borrowed from the Db
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace vesk_core::db
