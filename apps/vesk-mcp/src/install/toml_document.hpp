#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_mcp::install {

// A TOML file edited in place: toml++ checks that the text is TOML, and the edit itself works
// on the text, so comments, blank lines, quoting and the layout of everything it does not
// touch stay byte for byte (toml++ can only write a document back in its own layout).
class TomlDocument {
 public:
  enum class ItemKind { absent, table, other };

  // The error is the parser's description with its line and column.
  static std::expected<TomlDocument, std::string> parse(std::string text);

  // What the root holds under `key`: nothing, a standard table, or anything else (a value,
  // an inline table, an array of tables).
  ItemKind root_item_kind(std::string_view key) const;

  // Replaces every definition of the table at `path` (header sections, its sub-tables,
  // dotted keys and inline tables reaching into it) by one standard table holding `entries`
  // (key and value already written as TOML) in order. The table goes where its header stood,
  // or at the end. Fails, leaving the document as it was, when the result would not read back
  // as that table.
  std::expected<void, std::string> set_table(const std::vector<std::string>& path,
                                             const std::vector<std::pair<std::string, std::string>>& entries);

  const std::string& text() const { return text_; }

 private:
  explicit TomlDocument(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace vesk_mcp::install
