#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk_mcp::install {

// The whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Replaces the file's content through a temporary file in the same directory and a rename,
// so that a crash leaves either the old file or the new one, never half of it. The file keeps
// its permission bits; a symbolic link keeps pointing at the file it named, which gets the
// new content.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesk_mcp::install
