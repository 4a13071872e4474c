#include "Corvane/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

std::string describe(NeuTtsTokenizerErrorKind, const std::string& message) {
  return "Malformed tokenizer.json: " + message;
}

namespace {

using json = nlohmann::json;

// The "Regex" of a Split pre-tokenizer, or nothing.
std::optional<std::string> splitPatternOf(const json& preTokenizer) {
  if (!preTokenizer.is_object()) return std::nullopt;
  const auto type = preTokenizer.find("type");
  if (type == preTokenizer.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
  const auto pattern = preTokenizer.find("pattern");
  if (pattern == preTokenizer.end() || !pattern->is_object()) return std::nullopt;
  const auto regex = pattern->find("Regex");
  if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
  return regex->get<std::string>();
}

std::optional<std::string> findSplitPattern(const json& root) {
  const auto preTokenizer = root.find("pre_tokenizer");
  if (preTokenizer == root.end() || !preTokenizer->is_object()) return std::nullopt;
  if (auto pattern = splitPatternOf(*preTokenizer)) return pattern;
  const auto members = preTokenizer->find("pretokenizers");
  if (members == preTokenizer->end() || !members->is_array()) return std::nullopt;
  for (const json& member : *members)
    if (auto pattern = splitPatternOf(member)) return pattern;
  return std::nullopt;
}

std::string utf8Of(char32_t codePoint) {
  std::string text;
  icu::UnicodeString(static_cast<UChar32>(codePoint)).toUTF8String(text);
  return text;
}

}  // namespace

const std::string& NeuTtsBpeTokenizer::defaultSplitPattern() {
  static const std::string pattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
  return pattern;
}

std::array<std::string, 256> NeuTtsBpeTokenizer::bytesToUnicode() {
  std::array<std::string, 256> table;
  char32_t next = 0x100;
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174);
    table[byte] = utf8Of(printable ? static_cast<char32_t>(byte) : next++);
  }
  return table;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL) {
  const json root =
      JsonFields::parseDocument(StringUtils::readWholeFile(tokenizerJsonURL, platform::system::ReadLimit::vocabulary));
  if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");

  const auto model = root.find("model");
  const bool hasModel = model != root.end() && model->is_object();
  const auto vocab = hasModel ? model->find("vocab") : root.end();
  if (!hasModel || vocab == model->end() || !vocab->is_object())
    throw TokenizerError::malformedTokenizerJson("missing model.vocab");
  for (const auto& [text, id] : vocab->items()) {
    if (!id.is_number_integer()) continue;
    vocab_[text] = id.get<std::int64_t>();
    const auto characters = static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
    longestTokenBytes_ = std::max(longestTokenBytes_, characters);
  }

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array())
    throw TokenizerError::malformedTokenizerJson("missing model.merges");
  std::int64_t rank = 0;
  for (const json& merge : *merges) {
    // Skipped elements keep their position, so a rank is always the position.
    if (merge.is_string()) {
      mergeRank_[merge.get<std::string>()] = rank;
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
      mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
    }
    ++rank;
  }

  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const json& token : *added) {
      if (!token.is_object()) continue;
      const auto content = token.find("content");
      const auto id = token.find("id");
      if (content == token.end() || !content->is_string() || id == token.end() || !id->is_number_integer()) continue;
      addedTokens_[content->get<std::string>()] = id->get<std::int64_t>();
    }
  }

  const std::string pattern = findSplitPattern(root).value_or(defaultSplitPattern());
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  splitRegex_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
  if (U_FAILURE(status) || !splitRegex_) {
    throw std::runtime_error(std::string("The tokenizer's split pattern does not compile (") + u_errorName(status) +
                             " at offset " + std::to_string(where.offset) + ")");
  }
  byteChars_ = bytesToUnicode();
}

NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> ids;
  if (text.empty()) return ids;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(splitRegex_->matcher(input, status));
  if (U_FAILURE(status)) return ids;  // only when ICU is out of memory
  std::string piece;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status) || end <= start) continue;
    piece.clear();
    input.tempSubStringBetween(start, end).toUTF8String(piece);
    appendPieceIds(piece, ids);
  }
  return ids;
}

// One piece: its byte characters, merged pair by pair, the lowest rank (then the leftmost)
// first. The symbols are a linked list over the piece's byte characters and the candidate
// pairs a min-heap ordered by (rank, position of the left symbol), so a piece of n bytes
// costs n log n whatever its length (a run of one character is a single piece). A merge
// only adds the two pairs next to it; entries left behind by earlier merges are recognised
// by the lengths they were made with and skipped.
void NeuTtsBpeTokenizer::appendPieceIds(std::string_view piece, std::vector<std::int64_t>& ids) const {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  struct Symbol {
    std::size_t begin;   // into `chars`
    std::size_t length;  // in bytes of `chars`; 0 once merged into its left neighbour
    std::size_t previous;
    std::size_t next;
  };
  struct Pair {
    std::int64_t rank;
    std::size_t left, right;
    std::size_t leftLength, rightLength;
    // The heap's top is the pair that merges first.
    bool operator<(const Pair& other) const { return rank != other.rank ? rank > other.rank : left > other.left; }
  };

  std::string chars;
  std::vector<Symbol> symbols;
  symbols.reserve(piece.size());
  for (const char byte : piece) {
    const std::string& character = byteChars_[static_cast<unsigned char>(byte)];
    const std::size_t index = symbols.size();
    symbols.push_back({chars.size(), character.size(), index == 0 ? none : index - 1, none});
    if (index > 0) symbols[index - 1].next = index;
    chars += character;
  }
  const auto text = [&](const Symbol& symbol) { return std::string_view(chars).substr(symbol.begin, symbol.length); };

  std::vector<Pair> heap;
  std::string key;
  const auto offer = [&](std::size_t left) {
    if (left == none || symbols[left].next == none) return;
    const Symbol& a = symbols[left];
    const Symbol& b = symbols[a.next];
    key.assign(text(a)).append(" ").append(text(b));
    const auto found = mergeRank_.find(key);
    if (found == mergeRank_.end()) return;
    heap.push_back({found->second, left, a.next, a.length, b.length});
    std::push_heap(heap.begin(), heap.end());
  };
  for (std::size_t left = 0; left + 1 < symbols.size(); ++left) offer(left);

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const Pair pair = heap.back();
    heap.pop_back();
    Symbol& left = symbols[pair.left];
    if (left.length != pair.leftLength || left.next != pair.right || symbols[pair.right].length != pair.rightLength)
      continue;  // one of its symbols has merged since
    Symbol& right = symbols[pair.right];
    // Neighbours lie side by side in `chars`, so the merged symbol is the joined range.
    left.length += right.length;
    right.length = 0;
    left.next = right.next;
    if (left.next != none) symbols[left.next].previous = pair.left;
    offer(left.previous);
    offer(pair.left);
  }

  for (std::size_t at = symbols.empty() ? none : 0; at != none; at = symbols[at].next) {
    key.assign(text(symbols[at]));
    const auto found = vocab_.find(key);
    if (found != vocab_.end()) ids.push_back(found->second);
  }
}

}  // namespace corvane
