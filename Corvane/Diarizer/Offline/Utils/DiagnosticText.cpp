/*
 * Formats numbers for diagnostics and writes profiling lines to standard error.
 */
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane::DiagnosticText {

std::string fixed(double value, int decimals) {
  char text[64];
  // Output is bounded by the buffer: text longer than 63 characters is cut, not overrun.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

void emitProfileLog(std::string_view line, const AppLogger& failureLogger) {
  const std::string text = "[Profiling] " + std::string(line) + "\n";
  // A short write skips the flush; either failure leads to the warning.
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
    failureLogger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
  }
}

}  // namespace corvane::DiagnosticText
