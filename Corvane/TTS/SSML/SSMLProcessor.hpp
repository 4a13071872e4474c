#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Which word of the plain text to speak with which phonemes: one per `phoneme` element.
struct TtsPhoneticOverride {
  std::int64_t wordIndex = 0;             // among the words of the returned text, from 0
  std::vector<std::string> tokens;        // `ph` trimmed and split at spaces
  std::vector<std::string> scalarTokens;  // `ph` cut into its Unicode scalars, spaces included
  std::string raw;                        // `ph` as the element gave it
  std::string word;                       // the element's content, trimmed of spaces and tabs
  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  std::vector<TtsPhoneticOverride> phoneticOverrides;  // by word index; equal indices later element first
};

// Whether the character (a grapheme cluster) holds a scalar with the Emoji or
// Emoji_Presentation property (the digits, # and * among them). Words of the plain text
// are runs of letters, numbers, emoji and the apostrophes ' ʼ ‛ ‵ ′.
bool isEmoji(std::string_view character);

namespace SSMLProcessor {

// Plain text for the synthesis front end: `sub` elements become their alias, `say-as`
// elements the words of `SayAsInterpreter::interpret`, `phoneme` elements their content
// plus a phonetic override. Everything else, other markup included, passes unchanged; a text
// without "<" comes back as it is. Time is linear in the text's length. Text with a "<"
// that is not well-formed UTF-8 cannot be read for elements: `TTSError::processingFailed`.
SSMLProcessingResult process(std::string_view text);

}  // namespace SSMLProcessor

}  // namespace corvane
