/*
 * Checks and repairs UTF-8, and writes text as shell words and TOML strings, without using the
 * locale. One strict decoder decides what is valid for both the check and the repair, so whatever
 * lossy_utf8 returns passes is_valid_utf8. Where it refuses a position, a second helper decides
 * how many bytes one replacement character covers. The functions share no state.
 */
#include "apps/vesk-mcp/src/text.hpp"

#include <cstdint>
#include <cstdio>

namespace vesk_mcp {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when none starts there. Also
// reports the decoded scalar value.
std::size_t valid_sequence(std::string_view s, std::size_t i, char32_t& value) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    value = b0;
    return 1;
  }
  std::size_t length;
  char32_t min;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they return
  // 0, as does a continuation byte with no lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, min = 0x80, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, min = 0x800, value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, min = 0x10000, value = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // The length alone does not prove the form: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
  // the surrogate 0xD800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// Length of the longest prefix at `i` that could still start a valid sequence, so that a
// truncated sequence costs one replacement character, not one per byte.
std::size_t invalid_run(std::string_view s, std::size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  std::size_t expected = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 1;
  std::size_t k = 1;
  while (k < expected && i + k < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    unsigned char low = 0x80, high = 0xBF;
    // These bounds match the final check in valid_sequence. E2 82 before an 'A' is a run of 2, but
    // ED A0 80 stops at 1, and its other bytes are then replaced singly.
    if (k == 1) {
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    if (b < low || b > high) break;
    ++k;
  }
  return k;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t value;
    if (const std::size_t n = valid_sequence(bytes, i, value)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t value;
    const std::size_t n = valid_sequence(bytes, i, value);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t scalar_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts the bytes that are not continuation bytes: in "aéb", index 2 gives offset 3. Expects
    // valid UTF-8.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string shell_quote(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  // An empty word must become '' or the shell would drop the argument.
  bool needs_quotes = word.empty();
  for (const char c : word) needs_quotes = needs_quotes || !plain(c);
  if (!needs_quotes) return std::string(word);
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes them, adds an escaped quote
      // and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Bytes from 0x80 up pass unchanged, so the result is valid TOML only when the text is
        // valid UTF-8.
        if (u < 0x20 || u == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vesk_mcp
