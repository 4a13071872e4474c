#include "vesk-core/src/ffi/shipped_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace vesk_core::ffi {

namespace fs = std::filesystem;

namespace {

// The file that holds this code, the shared library it was linked into (libvesk_core.so,
// however the program that loaded it found it) or the program itself, with the loader's
// handle of it.
struct CodeFile {
  fs::path path;
  void* handle = nullptr;
};

std::optional<CodeFile> file_holding_this_code() {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&file_holding_this_code), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) == 0 ||
      object == nullptr) {
    return std::nullopt;
  }
  if (object->l_name != nullptr && object->l_name[0] != '\0') {
    return CodeFile{object->l_name, dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD)};
  }
  // The program's own entry has no name (dladdr gives its argv[0], which may be a bare name).
  std::error_code error;
  auto program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return CodeFile{std::move(program), dlopen(nullptr, RTLD_LAZY)};
}

// The folders the loader searches, in its order, for a library that the code of `handle` loads
// by name: its run path among them (the build's lib/ for the build's test programs). Asked of
// the loader rather than left to a dlopen by name, which searches the run path of its caller:
// a dlopen that a sanitizer puts in between would be that caller.
std::vector<fs::path> search_path_of(void* handle) {
  Dl_serinfo size{};
  if (handle == nullptr || dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
  info->dls_size = size.dls_size;
  info->dls_cnt = size.dls_cnt;
  if (dlinfo(handle, RTLD_DI_SERINFO, info) != 0) return {};
  std::vector<fs::path> folders;
  for (unsigned int at = 0; at < info->dls_cnt; ++at) folders.emplace_back(info->dls_serpath[at].dls_name);
  return folders;
}

}  // namespace

std::expected<void*, std::string> open_shipped_library(std::string_view file_name) {
  std::vector<fs::path> folders;
  if (const auto holder = file_holding_this_code()) {
    const fs::path folder = holder->path.parent_path();
    folders.push_back(folder);
    // A program in bin/ ships its libraries in the lib/ beside it.
    if (folder.filename() != "lib") folders.push_back(folder.parent_path() / "lib");
    for (auto& searched : search_path_of(holder->handle)) folders.push_back(std::move(searched));
  }
  std::string failures;
  std::error_code error;
  for (const auto& folder : folders) {
    const fs::path path = folder / file_name;
    if (!fs::exists(path, error)) continue;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    failures += std::string(dlerror()) + "; ";
  }
  std::string where;
  for (const auto& folder : folders) where += folder.string() + ", ";
  return std::unexpected(std::string(file_name) + " not found in " +
                         (where.empty() ? std::string("the folder of this code") : where.substr(0, where.size() - 2)) +
                         (failures.empty() ? "" : " (" + failures.substr(0, failures.size() - 2) + ")"));
}

}  // namespace vesk_core::ffi
