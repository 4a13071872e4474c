#include "vesk-core/src/ffi/shipped_library.hpp"

#include <dlfcn.h>

#include <system_error>
#include <vector>

namespace vesk_core::ffi {

namespace fs = std::filesystem;

std::expected<void*, std::string> open_shipped_library(std::string_view file_name, const fs::path& build_path) {
  std::vector<fs::path> candidates;
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(exe.parent_path() / file_name);
    candidates.push_back(exe.parent_path().parent_path() / "lib" / file_name);
  }
  candidates.push_back(build_path);
  std::string failures;
  for (const auto& path : candidates) {
    if (!fs::exists(path, error)) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    failures += std::string(dlerror()) + "; ";
  }
  return std::unexpected(std::string(file_name) + " not found" +
                         (failures.empty() ? "" : ": " + failures.substr(0, failures.size() - 2)));
}

}  // namespace vesk_core::ffi
