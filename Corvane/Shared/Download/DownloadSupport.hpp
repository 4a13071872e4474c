#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// Small text and file helpers shared by the download code.
namespace corvane::download {

// Without leading and trailing blanks and line breaks.
std::string_view trimmed(std::string_view text);
// ASCII letters lower-cased; other bytes unchanged.
std::string lowercased(std::string_view text);
// Writes the bytes under a temporary name beside `path` and moves them over it, so
// that readers see the old content or the new, never a part. Throws
// std::filesystem::filesystem_error; leaves no temporary file behind.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::download
