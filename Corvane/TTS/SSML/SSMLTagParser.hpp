#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

// One recognized SSML element of a text: `phoneme`, `sub` or `say-as`.
struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;  // "ipa" when the element names none
    std::string ph;
    std::string content;  // as written
    bool operator==(const Phoneme&) const = default;
  };
  struct Sub {
    std::string alias;
    std::string content;
    bool operator==(const Sub&) const = default;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;
    std::string content;
    bool operator==(const SayAs&) const = default;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  // UTF-8 byte offsets of the whole element, from the "<" of its start tag to just after
  // the ">" of its end tag.
  std::size_t begin = 0, end = 0;
};

namespace SSMLTagParser {

// Every recognized element, the last one first. An element is `<name attributes>content
// </name>`: names in any letter case, at least one whitespace after the name, content
// without "<" (so elements never nest: only the innermost is recognized). Its start tag is
// read by an XML parser: attribute values in matching single or double quotes, character
// and entity references decoded, names matched in any letter case. An element whose start
// tag is not well-formed XML, or that lacks its required attribute (`ph`, `alias`,
// `interpret-as`), is not recognized and stays text. Never fails.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace SSMLTagParser

}  // namespace corvane
