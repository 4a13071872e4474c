/*
 * Lays out an error as its message alone, or followed by a "Caused by:" block with each cause
 * indented.
 */
#include "apps/vesk-mcp/src/error.hpp"

#include <string>

namespace vesk_mcp {
namespace {

void append_indented(std::string& out, std::string_view text, std::string_view first, std::string_view rest) {
  bool first_line = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += first_line ? first : rest;
    // On the last line end is npos; substr clips the oversized length to what remains.
    out += text.substr(start, end - start);
    first_line = false;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace

std::string error_report(const Error& error) {
  std::string out = error.message;
  if (error.causes.empty()) return out;
  out += "\n\nCaused by:";
  if (error.causes.size() == 1) {
    out += '\n';
    append_indented(out, error.causes.front(), "    ", "    ");
    return out;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    out += '\n';
    // Cause 0 gets four blanks, "0" and ": ", seven columns in all, matching the seven blanks of
    // its continuation lines; cause 12 gets three.
    std::string number = std::to_string(i);
    append_indented(out, error.causes[i], std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + ": ",
                    std::string(7, ' '));
  }
  return out;
}

}  // namespace vesk_mcp
