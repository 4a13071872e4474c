#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "vesk-core/src/ffi/VeskError.hpp"

namespace vesk_core::db {

class Db;

// The sqlite-vec version whose storage tables the store reads and writes directly;
// with any other, the store goes through the vector table's own statements.
inline constexpr std::string_view kVecStorageVersion = "v0.1.9";

// Whether the connection's sqlite-vec is kVecStorageVersion (false without sqlite-vec).
ffi::VeskResult<bool> vec_storage_known(const Db& db);

// Loads the sqlite-vec extension and registers it as an automatic extension, so
// that every connection opened afterwards in this process knows `vec0`. Runs once
// per process; later calls return the first outcome.
std::expected<void, std::string> register_sqlite_vec();

}  // namespace vesk_core::db
