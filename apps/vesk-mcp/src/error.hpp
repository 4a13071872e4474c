#pragma once
#include <string>
#include <system_error>
#include <vector>

namespace vesk_mcp {

// A failure of a command, as the person at the terminal reads it: what went wrong, and
// underneath, the causes that led to it (outermost first).
struct Error {
  std::string message;
  std::vector<std::string> causes;

  static Error caused_by(std::string message, std::string cause) { return {std::move(message), {std::move(cause)}}; }
  static Error caused_by(std::string message, const std::error_code& cause) {
    return caused_by(std::move(message), cause.message());
  }
};

// "Error: " is not part of it. One cause is indented by four blanks; several are numbered
// from 0, the number right-aligned in five columns, continuation lines aligned with the text.
std::string error_report(const Error& error);

}  // namespace vesk_mcp
