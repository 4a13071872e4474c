#pragma once
// Libraries the programs load at run time rather than at start (the sqlite-vec
// extension, the text-embedding runtime).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk_core::ffi {

// dlopen()s `file_name` from beside the program, from its ../lib, or from where the
// build wrote it (`build_path`), the first that opens, so that an installed program
// finds its own copy. Symbols stay local to the library; it is never closed.
std::expected<void*, std::string> open_shipped_library(std::string_view file_name,
                                                       const std::filesystem::path& build_path);

}  // namespace vesk_core::ffi
