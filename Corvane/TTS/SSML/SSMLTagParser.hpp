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
// </name>`: names in any letter case, at least one whitespace after the name, attribute
// text without ">", content without "<" (so elements never nest: only the innermost is
// recognized). An attribute is the first `name = 'value'` of the attribute text that
// starts a word, in any letter case, its value between two quotes of either kind and
// taken as written (no references decoded, no quote inside). An element that lacks its
// required attribute (`ph`, `alias`, `interpret-as`) is not recognized and stays text.
// Each kind is found on its own, in time linear in the text's length. Throws
// `TTSError::processingFailed` for text that is not well-formed UTF-8.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace SSMLTagParser

}  // namespace corvane
