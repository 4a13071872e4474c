#include "vesk-core/src/db/sqlite_vec.hpp"

#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <sqlite3.h>

#include "vesk-core/src/db/Db.hpp"
#include "vesk-core/src/ffi/shipped_library.hpp"

namespace vesk_core::db {

namespace {

std::expected<void, std::string> load_and_register() {
  // The extension calls sqrt and sqrtf without naming libm among its libraries: it binds only
  // where libm is in the process's global scope. The store's own code has it loaded (the C++
  // library needs it), but in the scope of libvesk_core.so alone when another program loaded
  // that without RTLD_GLOBAL (a C program that never uses libm, ctypes' default): made global.
  if (dlopen(LIBM_SO, RTLD_NOW | RTLD_GLOBAL) == nullptr) return std::unexpected(std::string(dlerror()));
  // RTLD_LOCAL: the extension exports many generic symbol names.
  auto handle = ffi::open_shipped_library("vec0.so");
  if (!handle) return std::unexpected("sqlite-vec extension " + handle.error());
  void* init = dlsym(*handle, "sqlite3_vec_init");
  if (init == nullptr) return std::unexpected("sqlite3_vec_init not found in vec0.so");
  const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
  if (rc != SQLITE_OK) return std::unexpected(std::string("sqlite3_auto_extension failed: ") + sqlite3_errstr(rc));
  return {};
}

}  // namespace

std::expected<void, std::string> register_sqlite_vec() {
  static const std::expected<void, std::string> outcome = load_and_register();
  return outcome;
}

ffi::VeskResult<bool> vec_storage_known(const Db& db) {
  // No vec_version() at all: no sqlite-vec, whose statements then report it.
  auto version = db.prepare("SELECT vec_version()");
  if (!version) return false;
  auto row = version->step();
  if (!row) return std::unexpected(row.error());
  return *row && version->column_text(0) == kVecStorageVersion;
}

}  // namespace vesk_core::db
