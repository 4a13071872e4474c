#include "text_processing/src/fst/driver.hpp"

#include <algorithm>
#include <numeric>

#include "text_processing/src/Utf8.hpp"
#include "text_processing/src/fst/engine.hpp"
#include "text_processing/src/fst/pieces.hpp"

namespace text_processing::fst::driver {

namespace {

bool isNameCharacter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

constexpr std::string_view kPreserveOrder = "preserve_order";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string collapseSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

std::string trimWhitespace(std::string_view text) {
  const std::u32string scalars = decodeUtf8(text);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && isWhitespace(scalars[begin])) ++begin;
  while (end > begin && isWhitespace(scalars[end - 1])) --end;
  return encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

bool isAsciiPunctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Where in the input the cheapest classify path stood when it wrote byte `at` of
// its output.
std::size_t inputOffset(const engine::AlignedOutput& classified, std::size_t at, std::size_t inputLength) {
  return at < classified.inputOffsets.size() ? classified.inputOffsets[at] : inputLength;
}

// Whether a token is a class's (a number, an amount, a date…) rather than a word's:
// its words are all the verbalizer's, none copied from the text.
bool isClassToken(const Field& token) {
  const auto* nested = std::get_if<Nested>(&token.value);
  return nested && !nested->fields.empty() && nested->fields.front().name != "name";
}

// `text` with every ASCII punctuation mark that a token read into words hidden from
// the punctuation alignment: the comma of "1,234" is gone once it is said "one
// thousand two hundred and thirty four", so it must not claim a comma that another
// token's words bring ("december twenty fifth, twenty twenty three"), nor the minus of
// "-25" the hyphen of "moins vingt-cinq". A mark counts as read when a class's token
// was said, or when a word's token says no such mark; it gives way to U+FFFC, one
// character as well, so positions stay as they were.
std::string withoutMarksReadIntoWords(std::string_view text, const std::vector<std::size_t>& tokenStarts,
                                      const std::vector<std::optional<std::string>>& spoken,
                                      const std::vector<bool>& classTokens) {
  std::string masked;
  masked.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    const std::size_t begin = std::min(tokenStarts[i], text.size());
    const std::size_t end = std::clamp(tokenStarts[i + 1], begin, text.size());
    masked.append(text.substr(at, begin > at ? begin - at : 0));
    at = std::max(at, begin);
    for (; at < end; ++at) {
      const char c = text[at];
      const bool read = spoken[i] && isAsciiPunctuation(static_cast<unsigned char>(c)) &&
                        (classTokens[i] || spoken[i]->find(c) == std::string::npos);
      if (read) {
        masked += "\xEF\xBF\xBC";
      } else {
        masked += c;
      }
    }
  }
  if (at < text.size()) masked.append(text.substr(at));
  return masked;
}

}  // namespace

TagParser::TagParser(std::string_view tagged) : text_(decodeUtf8(tagged, &byteStarts_)), byteLength_(tagged.size()) {}

std::size_t TagParser::bytePosition() const { return atEnd() ? byteLength_ : byteStarts_[position_]; }

void TagParser::skipWhitespace() {
  while (!atEnd() && isWhitespace(text_[position_])) ++position_;
}

FieldList TagParser::fields() {
  FieldList list;
  while (auto next = field()) list.push_back(std::move(*next));
  return list;
}

FieldList TagParser::nestedList() {
  FieldList list = fields();
  skipWhitespace();
  if (!atEnd() && text_[position_] == U'}') ++position_;
  return list;
}

std::optional<Field> TagParser::field() {
  skipWhitespace();
  if (atEnd() || text_[position_] == U'}') return std::nullopt;
  const std::size_t nameStart = position_;
  while (!atEnd() && isNameCharacter(text_[position_])) ++position_;
  if (position_ == nameStart) return std::nullopt;
  Field parsed{encodeUtf8(std::u32string_view(text_).substr(nameStart, position_ - nameStart)), Text{}};
  skipWhitespace();
  if (parsed.name == kPreserveOrder) {
    if (!atEnd() && text_[position_] == U':') ++position_;
    skipWhitespace();
    while (!atEnd() && isAsciiLetter(text_[position_])) ++position_;
    parsed.value = Flag{};
    return parsed;
  }
  if (!atEnd() && text_[position_] == U':') {
    ++position_;
    skipWhitespace();
    std::u32string value;
    if (!atEnd() && text_[position_] == U'"') ++position_;
    while (!atEnd()) {
      const char32_t c = text_[position_++];
      if (c == U'"' && (atEnd() || text_[position_] == U' ')) break;
      value.push_back(c);
    }
    parsed.value = Text{encodeUtf8(value)};
    return parsed;
  }
  if (!atEnd() && text_[position_] == U'{') ++position_;
  parsed.value = Nested{nestedList()};
  return parsed;
}

std::vector<std::string> permute(const FieldList& fields, std::size_t limit) {
  std::vector<std::size_t> given(fields.size());
  std::iota(given.begin(), given.end(), std::size_t{0});
  const bool preserveOrder =
      std::any_of(fields.begin(), fields.end(), [](const Field& field) { return field.name == kPreserveOrder; });
  const auto orderings = preserveOrder ? std::vector<std::vector<std::size_t>>{given} : perms(given, limit);

  std::vector<std::string> candidates;
  for (const auto& ordering : orderings) {
    std::vector<std::string> prefixes{std::string()};
    for (const std::size_t index : ordering) {
      const Field& field = fields[index];
      if (const auto* text = std::get_if<Text>(&field.value)) {
        for (auto& prefix : prefixes) prefix += field.name + ": \"" + text->value + "\" ";
      } else if (const auto* nested = std::get_if<Nested>(&field.value)) {
        const auto inner = permute(nested->fields, limit);
        std::vector<std::string> combined;
        for (const auto& prefix : prefixes) {
          for (const auto& candidate : inner) {
            if (combined.size() == limit) break;
            combined.push_back(prefix + " " + field.name + " { " + candidate + " } ");
          }
        }
        prefixes = std::move(combined);
      } else {
        for (auto& prefix : prefixes) prefix += field.name + ": true ";
      }
    }
    for (auto& prefix : prefixes) {
      if (candidates.size() == limit) return candidates;
      candidates.push_back(std::move(prefix));
    }
  }
  return candidates;
}

std::string post_process_punct(std::string_view source, std::string_view normalized) {
  std::string sourceText(source);
  if (sourceText.find("``") != std::string::npos && normalized.find("``") == std::string_view::npos) {
    replaceAll(sourceText, "``", "\"");
  }
  const std::u32string in = decodeUtf8(sourceText);
  std::vector<std::u32string> out;
  for (char32_t c : decodeUtf8(normalized)) out.emplace_back(1, c);
  const auto holds = [&](std::size_t at, char32_t c) { return out[at].size() == 1 && out[at][0] == c; };
  const auto isSpace = [](const std::u32string& element) { return element == U" "; };

  for (char32_t mark = 0x21; mark <= 0x7E; ++mark) {
    if (!isAsciiPunctuation(mark)) continue;
    const auto inCount = static_cast<std::size_t>(std::count(in.begin(), in.end(), mark));
    if (inCount == 0) continue;
    std::size_t outCount = 0;
    for (std::size_t at = 0; at < out.size(); ++at) outCount += holds(at, mark) ? 1 : 0;
    const bool equal = inCount == outCount;

    std::size_t i = 0, o = 0;
    while (in.find(mark, i) != std::u32string::npos) {
      while (o < out.size() && !holds(o, mark)) ++o;
      if (o == out.size()) break;
      i = in.find(mark, i);
      const bool hasBefore = i > 0 && o > 0;
      const bool hasAfter = i + 1 < in.size() && o + 1 < out.size();
      const bool valid = (hasBefore && out[o - 1] == std::u32string(1, in[i - 1])) ||
                         (hasAfter && out[o + 1] == std::u32string(1, in[i + 1]));
      if (!equal && !valid) {
        ++i;
        continue;
      }
      // Any whitespace of the source became the joiner's space, so a line break after
      // a full stop keeps the space after it.
      if (hasBefore) {
        if (isSpace(out[o - 1]) && !isWhitespace(in[i - 1])) {
          out[o - 1].clear();
        } else if (!isSpace(out[o - 1]) && isWhitespace(in[i - 1])) {
          out[o - 1] += U' ';
        }
      }
      if (hasAfter) {
        if (isSpace(out[o + 1]) && !isWhitespace(in[i + 1])) {
          out[o + 1].clear();
        } else if (!isSpace(out[o + 1]) && isWhitespace(in[i + 1])) {
          out[o] += U' ';
        }
      }
      ++i;
      ++o;
    }
  }
  std::u32string joined;
  for (const auto& element : out) joined += element;
  return encodeUtf8(joined);
}

namespace {

std::string normalizePiece(const Grammar& classify, const Grammar& verbalize, const Grammar* postProcess,
                           std::string_view text, std::string_view joiner) {
  const auto classified = engine::applyAligned(classify, text);
  if (!classified) return std::string(text);

  // Each top-level field is one token; what the classifier read between the starts
  // of two tokens is the first one's written text.
  TagParser parser(classified->text);
  std::vector<Field> tokens;
  std::vector<std::size_t> sourceStarts;
  for (;;) {
    const std::size_t start = inputOffset(*classified, parser.bytePosition(), text.size());
    auto token = parser.field();
    if (!token) break;
    tokens.push_back(std::move(*token));
    sourceStarts.push_back(start);
  }
  // Nothing parsed: the classification is not tagged text, so the text stays as it is.
  if (tokens.empty()) return std::string(text);
  const auto writtenText = [&](std::size_t begin, std::size_t end) {
    return trimWhitespace(text.substr(begin, end > begin ? end - begin : 0));
  };
  sourceStarts.push_back(inputOffset(*classified, parser.bytePosition(), text.size()));

  std::string joined;
  std::vector<std::optional<std::string>> spokenTokens;
  std::vector<bool> classTokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    classTokens.push_back(isClassToken(tokens[i]));
    std::optional<std::string> spoken;
    for (const auto& candidate : permute(FieldList{tokens[i]})) {
      if ((spoken = engine::apply(verbalize, candidate))) break;
    }
    if (i > 0) joined += joiner;
    joined += spoken ? *spoken : writtenText(sourceStarts[i], sourceStarts[i + 1]);
    spokenTokens.push_back(std::move(spoken));
  }
  // A classification the parser gave up on part way: keep the rest as written.
  if (parser.bytePosition() < classified->text.size()) {
    const std::string rest = writtenText(sourceStarts.back(), text.size());
    if (!rest.empty()) joined += std::string(joiner) + rest;
  }

  std::string result = trimWhitespace(collapseSpaces(joined));
  if (postProcess) {
    if (auto tidied = engine::apply(*postProcess, result)) result = std::move(*tidied);
  }
  for (const auto& [from, to] :
       {std::pair{" .", "."}, {" ,", ","}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}}) {
    replaceAll(result, from, to);
  }
  return collapseSpaces(
      post_process_punct(withoutMarksReadIntoWords(text, sourceStarts, spokenTokens, classTokens), result));
}

}  // namespace

std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* postProcess,
                      std::string_view text, std::string_view joiner, std::size_t pieceBudget) {
  if (text.size() <= pieceBudget) return normalizePiece(classify, verbalize, postProcess, text, joiner);
  // Piece by piece, joined as the tokens of one text are: the grammars read no token
  // across a sentence end, and whitespace between tokens becomes one joiner.
  std::string result;
  for (const auto& piece : pieces::split(text, pieceBudget)) {
    const std::string spoken = normalizePiece(classify, verbalize, postProcess, piece.text, joiner);
    if (spoken.empty()) continue;
    if (!result.empty() && piece.afterSpace) result += joiner;
    result += spoken;
  }
  return result;
}

}  // namespace text_processing::fst::driver
