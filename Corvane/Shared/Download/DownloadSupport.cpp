/*
 * Helpers that trim and lower-case text without regard to locale, and replace a file's content in
 * one step by renaming a finished temporary over it.
 */
#include "Corvane/Shared/Download/DownloadSupport.hpp"

#include <fstream>
#include <random>
#include <system_error>

namespace corvane::download {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A non-blank character exists here, so the backward search succeeds: " ab " has first 1 and
  // last 2, giving length 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // The random suffix keeps concurrent writers apart, and staying in the same folder avoids a
  // rename across file systems.
  const fs::path temporary = path.string() + ".tmp-" + std::to_string(generator());
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors of buffered writes before the rename can publish a short file.
    if (!out || !out.flush()) error = std::make_error_code(std::errc::io_error);
  }
  if (!error) fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw fs::filesystem_error("cannot write file", path, error);
  }
}

}  // namespace corvane::download
