#pragma once
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vesk_mcp::install {

// A JSON configuration file edited in place, like TomlDocument: setting a member rewrites
// only that member (and the comma in front of a new one), so comments, spacing, key order,
// duplicate keys elsewhere, number notation (big integers, "1E5", "1e400") and a byte-order
// mark all stay byte for byte. A general JSON library would parse numbers into doubles and
// write the whole file back in its own layout.
class JsonDocument {
 public:
  // jsonc also allows "//" and "/* */" comments and a comma after the last element.
  enum class Dialect { json, jsonc };
  enum class MemberKind { absent, object, other, repeated };

  // Checks the text against the dialect and the JSON depth limit. The error names what was
  // wrong with its line and column.
  static std::expected<JsonDocument, std::string> parse(std::string text, Dialect dialect);

  bool root_is_object() const;
  // What the member at `path` (keys from the root object down) holds: absent when a key on
  // the way is missing or is no object, repeated when its name appears twice in its object.
  MemberKind member_kind(const std::vector<std::string>& path) const;

  // Sets the member at `path` to `value`: in place when it exists, otherwise appended to its
  // object, which is created with the objects above it when missing. Every key on the way
  // must name one object or nothing (see member_kind). Fails, leaving the document as it
  // was, when the edited text would not read back with `value` there.
  std::expected<void, std::string> set_member(const std::vector<std::string>& path,
                                              const nlohmann::ordered_json& value);

  const std::string& text() const { return text_; }

  struct Value;

 private:
  JsonDocument(std::string text, Dialect dialect);

  std::string text_;
  Dialect dialect_;
  std::shared_ptr<const Value> root_;  // the byte ranges of text_
};

}  // namespace vesk_mcp::install
