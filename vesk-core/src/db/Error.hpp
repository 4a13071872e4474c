#pragma once
// The internal error of opening a database, before it becomes a VeskError.
#include <cstdint>
#include <string>
#include <variant>

#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core {

struct DatabaseError {
  int code = 0;         // SQLite's result code
  std::string message;  // SQLite's error text
};

struct IoError {
  std::string message;
};

// Only the read-only open raises this: the file predates the schema it reads.
struct SchemaTooOld {
  int64_t found = 0;
  uint32_t needed = 0;
};

// A healthy file this reader cannot read, said in a sentence of its own.
struct CannotReadHere {
  std::string message;
};

using Error = std::variant<DatabaseError, IoError, SchemaTooOld, CannotReadHere>;

ffi::VeskError to_vesk_error(const Error& error);

}  // namespace vesk_core
