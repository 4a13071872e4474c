/*
 * Builds the whole line first and hands it to write at once, looping only over short writes; an
 * error drops the rest.
 */
#include "apps/vesk-mcp/src/diagnostic.hpp"

#include <unistd.h>

namespace vesk_mcp {

void diagnostic(const std::string& line) {
  const std::string text = "vesk-mcp: " + line + "\n";
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace vesk_mcp
