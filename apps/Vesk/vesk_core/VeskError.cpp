/*
 * Builds an error's two texts from its message: a full form with the message escaped as a quoted
 * literal, and a shorter one without the module and type prefix.
 */
#include "apps/Vesk/vesk_core/VeskError.hpp"

#include <cstdio>

namespace vesk {

namespace {

constexpr std::string_view kModuleAndType = "Vesk.VeskError.";

// The message as a quoted literal: quotes, backslashes and control characters
// escaped with a backslash.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed; as unsigned, bytes from 0x80 up, such as those of multi-byte UTF-8
    // characters, stay out of the control range and pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%X}", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

VeskError::VeskError(std::string message)
    : message_(std::move(message)),
      errorDescription_(std::string(kModuleAndType) + "Failure(message: " + quoted(message_) + ")") {}

// Drops the 15 characters of the prefix, leaving text that starts at "Failure(message: ".
std::string VeskError::description() const { return errorDescription_.substr(kModuleAndType.size()); }

}  // namespace vesk
