#include "vesk-core/src/ffi/shipped_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace vesk_core::ffi {

namespace fs = std::filesystem;

namespace {

// The file that holds this code: the shared library it was linked into (libvesk_core.so,
// however the program that loaded it found it), or the program itself.
std::optional<fs::path> file_holding_this_code() {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&file_holding_this_code), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) == 0 ||
      object == nullptr) {
    return std::nullopt;
  }
  // The program's own entry has no name (dladdr gives its argv[0], which may be a bare name).
  if (object->l_name != nullptr && object->l_name[0] != '\0') return fs::path(object->l_name);
  std::error_code error;
  auto program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program;
}

}  // namespace

std::expected<void*, std::string> open_shipped_library(std::string_view file_name) {
  std::vector<fs::path> candidates;
  if (const auto holder = file_holding_this_code()) {
    const fs::path folder = holder->parent_path();
    candidates.push_back(folder / file_name);
    // A program in bin/ ships its libraries in the lib/ beside it.
    if (folder.filename() != "lib") candidates.push_back(folder.parent_path() / "lib" / file_name);
  }
  std::string failures;
  std::error_code error;
  for (const auto& path : candidates) {
    if (!fs::exists(path, error)) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    failures += std::string(dlerror()) + "; ";
  }
  // Then where the loader looks for this code's own libraries (its run path): the build's lib/
  // for a test program deeper in the build folder.
  if (void* handle = dlopen(std::string(file_name).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  std::string where;
  for (const auto& path : candidates) where += path.parent_path().string() + ", ";
  return std::unexpected(std::string(file_name) + " not found in " + where + "nor on the library search path" +
                         (failures.empty() ? "" : " (" + failures.substr(0, failures.size() - 2) + ")"));
}

}  // namespace vesk_core::ffi
