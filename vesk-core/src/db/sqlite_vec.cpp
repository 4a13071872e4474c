#include "vesk-core/src/db/sqlite_vec.hpp"

#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace vesk_core::db {

namespace {

// vec0.so beside the program (or in ../lib) wins over the copy the build used, so
// that an installed program finds its own.
std::vector<std::filesystem::path> candidate_paths() {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    paths.push_back(exe.parent_path() / "vec0.so");
    paths.push_back(exe.parent_path().parent_path() / "lib" / "vec0.so");
  }
  paths.emplace_back(VESK_SQLITE_VEC_PATH);
  return paths;
}

std::expected<void, std::string> load_and_register() {
  std::string failures;
  for (const auto& path : candidate_paths()) {
    if (!std::filesystem::exists(path)) continue;
    // RTLD_LOCAL: the extension exports many generic symbol names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      failures += std::string(dlerror()) + "; ";
      continue;
    }
    void* init = dlsym(handle, "sqlite3_vec_init");
    if (init == nullptr) return std::unexpected("sqlite3_vec_init not found in " + path.string());
    const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
    if (rc != SQLITE_OK) return std::unexpected(std::string("sqlite3_auto_extension failed: ") + sqlite3_errstr(rc));
    return {};
  }
  return std::unexpected("sqlite-vec extension vec0.so not found" + (failures.empty() ? "" : ": " + failures));
}

}  // namespace

std::expected<void, std::string> register_sqlite_vec() {
  static const std::expected<void, std::string> outcome = load_and_register();
  return outcome;
}

}  // namespace vesk_core::db
