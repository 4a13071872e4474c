#include "Corvane/TTS/SSML/SSMLTagParser.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Shared/TTSError.hpp"

// Elements and attributes are read by a scan of our own, not by regular expressions.
// The grammar is that of the patterns "<phoneme\s+([^>]+)>([^<]*)</phoneme>" and
// "\bph\s*=\s*["']([^"']*)["']" matched case-insensitively, but a backtracking engine
// takes time quadratic in the text on them: "<phoneme" followed by 64 KiB of spaces took
// a minute, 1 MiB of "<phoneme " with no ">" several. The scan reads what the patterns
// match, in the same way (whitespace as Unicode White_Space, names by simple case
// folding, "\b" as a regex engine's simple word boundary), in one pass over the text.
namespace corvane::SSMLTagParser {

namespace {

struct Scalar {
  UChar32 c;
  std::size_t end;  // just after it
};

// The scalar at `at` of well-formed UTF-8 text.
Scalar scalarAt(std::string_view text, std::size_t at) {
  const auto available = static_cast<int32_t>(std::min<std::size_t>(text.size() - at, U8_MAX_LENGTH));
  int32_t length = 0;
  UChar32 c = 0;
  U8_NEXT(text.data() + at, length, available, c);
  return {c, at + static_cast<std::size_t>(length)};
}

bool isWhitespace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// `name` (lower-case ASCII) at `at`, each scalar compared by its case folding; the end
// of the match, or npos.
std::size_t matchName(std::string_view text, std::size_t at, std::string_view name) {
  for (const char expected : name) {
    if (at >= text.size()) return std::string_view::npos;
    const Scalar scalar = scalarAt(text, at);
    if (u_foldCase(scalar.c, U_FOLD_CASE_DEFAULT) != static_cast<UChar32>(expected)) return std::string_view::npos;
    at = scalar.end;
  }
  return at;
}

std::size_t skipWhitespace(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const Scalar scalar = scalarAt(text, at);
    if (!isWhitespace(scalar.c)) break;
    at = scalar.end;
  }
  return at;
}

// The first `byte` at or after a position, for positions that only grow: each byte of the
// text is looked at once however many elements start before it.
class NextByte {
 public:
  NextByte(std::string_view text, char byte) : text_(text), byte_(byte) {}
  std::size_t from(std::size_t at) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < at)) found_ = text_.find(byte_, at);
    searched_ = true;
    return found_;
  }

 private:
  std::string_view text_;
  char byte_;
  std::size_t found_ = 0;
  bool searched_ = false;
};

// What a regex engine's "\b" counts as a word character (its "\w").
bool isWordCharacter(UChar32 c) {
  const int8_t type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 ||
         type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION || c == 0x200C || c == 0x200D;
}

// Combining marks and format characters belong to the character before them: a word
// boundary never falls before one, and the one before them decides.
bool extendsPrevious(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// The value of the first `name = "value"` (either quote on either side, no quote inside)
// that starts at a word boundary of the attribute text.
std::optional<std::string> attributeNamed(std::string_view attributes, std::string_view name) {
  bool wordBefore = false;
  for (std::size_t at = 0; at < attributes.size();) {
    const Scalar scalar = scalarAt(attributes, at);
    if (extendsPrevious(scalar.c)) {
      at = scalar.end;
      continue;
    }
    if (!wordBefore) {
      if (const std::size_t afterName = matchName(attributes, at, name); afterName != std::string_view::npos) {
        const std::size_t equals = skipWhitespace(attributes, afterName);
        if (equals < attributes.size() && attributes[equals] == '=') {
          const std::size_t quote = skipWhitespace(attributes, equals + 1);
          if (quote < attributes.size() && (attributes[quote] == '"' || attributes[quote] == '\'')) {
            const std::size_t close = attributes.find_first_of("\"'", quote + 1);
            // No quote after this one, so no later attribute can have both of its own.
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(attributes.substr(quote + 1, close - quote - 1));
          }
        }
      }
    }
    wordBefore = isWordCharacter(scalar.c);
    at = scalar.end;
  }
  return std::nullopt;
}

std::optional<SSMLParsedTag::TagType> phonemeTag(std::string_view attributes, std::string content) {
  auto ph = attributeNamed(attributes, "ph");
  if (!ph) return std::nullopt;
  return SSMLParsedTag::Phoneme{attributeNamed(attributes, "alphabet").value_or("ipa"), std::move(*ph),
                                std::move(content)};
}

std::optional<SSMLParsedTag::TagType> subTag(std::string_view attributes, std::string content) {
  auto alias = attributeNamed(attributes, "alias");
  if (!alias) return std::nullopt;
  return SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
}

std::optional<SSMLParsedTag::TagType> sayAsTag(std::string_view attributes, std::string content) {
  auto interpretAs = attributeNamed(attributes, "interpret-as");
  if (!interpretAs) return std::nullopt;
  return SSMLParsedTag::SayAs{std::move(*interpretAs), attributeNamed(attributes, "format"), std::move(content)};
}

struct ElementKind {
  std::string_view name;
  std::optional<SSMLParsedTag::TagType> (*make)(std::string_view attributes, std::string content);
};

// Every element of one kind, left to right, none overlapping another of its kind: "<",
// the name, whitespace, attribute text up to the first ">", content up to the first "<",
// and the end tag right there. Each kind is read on its own, so nothing one kind finds
// or misses changes what another finds.
void collectElements(std::string_view text, const ElementKind& kind, std::vector<SSMLParsedTag>& tags) {
  const std::string open = "<" + std::string(kind.name), close = "</" + std::string(kind.name) + ">";
  NextByte nextTagEnd(text, '>'), nextTagStart(text, '<');
  for (std::size_t start = text.find('<'); start != std::string_view::npos; start = text.find('<', start + 1)) {
    const std::size_t afterName = matchName(text, start, open);
    if (afterName == std::string_view::npos) continue;
    const std::size_t attributesBegin = skipWhitespace(text, afterName);
    if (attributesBegin == afterName) continue;
    const std::size_t tagEnd = nextTagEnd.from(attributesBegin);
    if (tagEnd == std::string_view::npos) return;  // no ">" anywhere after: no more elements
    // Attribute text of whitespace alone holds no attribute, and no "<" stands between
    // here and the end of such an element that could start another.
    if (tagEnd == attributesBegin) continue;
    const std::size_t contentEnd = nextTagStart.from(tagEnd + 1);
    if (contentEnd == std::string_view::npos) return;
    const std::size_t end = matchName(text, contentEnd, close);
    if (end == std::string_view::npos) continue;
    auto type = kind.make(text.substr(attributesBegin, tagEnd - attributesBegin),
                          std::string(text.substr(tagEnd + 1, contentEnd - tagEnd - 1)));
    if (type) tags.push_back({std::move(*type), start, end});
    start = end - 1;
  }
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
  if (!StringUtils::isValidUtf8(text)) throw TTSError::processingFailed("SSML text is not valid UTF-8");
  static constexpr ElementKind kKinds[] = {{"phoneme", &phonemeTag}, {"sub", &subTag}, {"say-as", &sayAsTag}};
  std::vector<SSMLParsedTag> tags;
  for (const ElementKind& kind : kKinds) collectElements(text, kind, tags);
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace corvane::SSMLTagParser
