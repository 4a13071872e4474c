/*
 * Compares the text helpers with literal results: UTF-8 repair, shell quoting, TOML escaping and
 * the byte offset of a character.
 */
#include "apps/vesk-mcp/src/text.hpp"

#include <gtest/gtest.h>

namespace vesk_mcp {
namespace {

TEST(Text, ReplacesInvalidUtf8) {
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {"/home/ann/vesk.sqlite", "/home/ann/vesk.sqlite"},
           {"caf\xC3\xA9", "caf\xC3\xA9"},
           {"a\xFFz", "a\xEF\xBF\xBDz"},
           {"a\xE2\x80z", "a\xEF\xBF\xBDz"},                          // a truncated sequence is one replacement
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
           {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
       }) {
    EXPECT_EQ(lossy_utf8(bytes), text);
    // Text counts as valid exactly when the repair leaves it unchanged, so each row tests both
    // functions.
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
  }
}

TEST(Text, QuotesForTheShellOnlyWhenNeeded) {
  EXPECT_EQ(shell_quote("/opt/vesk-mcp_1.0/bin/vesk-mcp"), "/opt/vesk-mcp_1.0/bin/vesk-mcp");
  EXPECT_EQ(shell_quote("/Applications/My App/vesk-mcp"), "'/Applications/My App/vesk-mcp'");
  // Single quotes cannot hold a single quote, so the quoting closes, adds an escaped one and
  // reopens.
  EXPECT_EQ(shell_quote("/a/it's $HOME"), "'/a/it'\\''s $HOME'");
  EXPECT_EQ(shell_quote(""), "''");
}

TEST(Text, EscapesTomlStrings) {
  EXPECT_EQ(toml_string("C:\\bin\\\"x\"\n\t\x01"), "\"C:\\\\bin\\\\\\\"x\\\"\\n\\t\\u0001\"");
}

TEST(Text, FindsCharacterOffsets) {
  EXPECT_EQ(scalar_offset("aéb", 0), 0u);
  // The é takes two bytes, so character 2 starts at byte 3.
  EXPECT_EQ(scalar_offset("aéb", 2), 3u);
  EXPECT_EQ(scalar_offset("aéb", 3), 4u);
}

}  // namespace
}  // namespace vesk_mcp
