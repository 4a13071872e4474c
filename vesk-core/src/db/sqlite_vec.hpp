#pragma once
#include <expected>
#include <string>

namespace vesk_core::db {

// Loads the sqlite-vec extension and registers it as an automatic extension, so
// that every connection opened afterwards in this process knows `vec0`. Runs once
// per process; later calls return the first outcome.
std::expected<void, std::string> register_sqlite_vec();

}  // namespace vesk_core::db
