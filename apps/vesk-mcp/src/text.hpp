#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk_mcp {

// Paths and file contents are bytes; everything shown to a person or sent over the wire is
// UTF-8. These helpers cross that line without ever failing.

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// A path as printable text (invalid bytes replaced).
std::string path_text(const std::filesystem::path& path);

// ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
// Byte offset of the scalar value with the given index (the size when past the end).
std::size_t scalar_offset(std::string_view text, std::size_t index);

// The word as one argument of a POSIX shell command line: unchanged when it holds only
// characters no shell treats specially, single-quoted otherwise.
std::string shell_quote(std::string_view word);
// A TOML basic string literal, quotes included.
std::string toml_string(std::string_view text);

}  // namespace vesk_mcp
