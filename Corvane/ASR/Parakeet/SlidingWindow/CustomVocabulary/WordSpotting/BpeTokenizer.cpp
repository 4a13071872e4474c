/*
 * Loads a BPE model into lookup tables and encodes text to token ids with them. Loading checks the
 * structure as it goes and throws before returning, so callers only get a tokenizer whose
 * vocabulary and merge list were both present and well-formed; added tokens are optional. Encoding
 * normalizes the text, splits it into grapheme clusters, applies the best-ranked merge until none
 * fits, and looks up an id for each remaining symbol.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <unicode/normalizer2.h>

#include <limits>
#include <optional>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/JsonFields.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(fs::path location) {
  return {Kind::fileNotFound, location.string(), "tokenizer.json not found at " + location.string()};
}
// The description is built before the return because `reason` is moved there; the same order holds
// in the two factories below.
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(std::string reason) {
  std::string description = "Invalid JSON: " + reason;
  return {Kind::invalidJSON, std::move(reason), std::move(description)};
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(std::string name) {
  std::string description = "Missing required field: " + name;
  return {Kind::missingField, std::move(name), std::move(description)};
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(std::string type) {
  std::string description = "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.";
  return {Kind::unsupportedTokenizerType, std::move(type), std::move(description)};
}

// Mixing in shifted bits of the left hash makes the order of the halves count. A plain XOR would
// give ("a", "b") and ("b", "a") the same hash, and 0 to each pair of equal halves.
std::size_t BpeTokenizer::PairHash::operator()(const std::pair<std::string, std::string>& pair) const {
  const std::size_t left = std::hash<std::string>()(pair.first);
  return left ^ (std::hash<std::string>()(pair.second) + 0x9e3779b97f4a7c15ULL + (left << 6) + (left >> 2));
}

namespace {

// The range is tested on the 64-bit value, before narrowing could alter it. 3.0 is refused because
// JSON parses it as a float, 3000000000 because it exceeds a 32-bit int.
std::optional<int> integerId(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto id = value.get<std::int64_t>();
  if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(id);
}

// "left right": leading spaces skipped, the left part up to the next space, the right
// part everything after it (it may start with a space). Nothing without a right part.
std::optional<std::pair<std::string, std::string>> splitMerge(std::string_view rule) {
  const std::size_t begin = rule.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t space = rule.find(' ', begin);
  // "a b c" splits into "a" and "b c", while "a " yields nothing because its only space is the
  // last character.
  if (space == std::string_view::npos || space + 1 >= rule.size()) return std::nullopt;
  return std::pair{std::string(rule.substr(begin, space - begin)), std::string(rule.substr(space + 1))};
}

// NFKC has to run before `encode` replaces spaces, since it can create them: a no-break space
// becomes a plain one and then a word boundary. If ICU reports an error, the lower-cased text is
// used unnormalized.
std::string normalizedForEncoding(std::string_view text) {
  icu::UnicodeString unicode = IcuStrings::fromUtf8(IcuStrings::lowercased(text));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfkc->normalize(unicode, status);
    if (U_SUCCESS(status)) unicode = normalized;
  }
  return IcuStrings::toUtf8(unicode);
}

}  // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& folder) {
  const fs::path location = folder / "tokenizer.json";
  if (!fs::exists(location)) throw Error::fileNotFound(location);
  const nlohmann::json root =
      JsonFields::parseDocument(StringUtils::readWholeFile(location, platform::system::ReadLimit::vocabulary));
  if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");

  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw Error::missingField("model");
  const auto type = model->find("type");
  if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
  if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

  // The constructor is private, so `std::make_shared` could not call it. The object stays mutable
  // here and becomes const on return.
  std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
  for (const auto& [piece, value] : vocab->items()) {
    const auto id = integerId(value);
    // One unusable id fails the whole load, so no piece is silently missing from the table and
    // later encoded as unknown.
    if (!id) throw Error::missingField("model.vocab");
    tokenizer->vocab_[piece] = *id;
  }

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
  // All rules are type-checked before any is stored, which lets the next loop take string
  // references without a check.
  for (const auto& rule : *merges) {
    if (!rule.is_string()) throw Error::missingField("model.merges");
  }
  std::size_t rank = 0;
  for (const auto& rule : *merges) {
    if (auto pair = splitMerge(rule.get_ref<const std::string&>())) tokenizer->mergeRanks_.try_emplace(*pair, rank);
    // The rank advances even for a rule that was repeated or could not be split, so it stays the
    // position in the file: "a b", "x", "a b", "b c" store ranks 0 and 3.
    ++rank;
  }

  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const auto& entry : *added) {
      // Unlike in the vocabulary, a malformed added token is skipped and loading goes on.
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
      const auto value = integerId(*id);
      if (!value) continue;
      tokenizer->addedTokens_[content->get<std::string>()] = *value;  // the later entry wins
    }
  }
  return tokenizer;
}

// Added tokens take precedence over the vocabulary, both for the symbol and for the "<unk>"
// fallback. Without either, the id is 0, so a lookup always yields some id and never reports a
// miss.
int BpeTokenizer::idOf(const std::string& symbol) const {
  for (const auto* table : {&addedTokens_, &vocab_}) {
    if (auto found = table->find(symbol); found != table->end()) return found->second;
  }
  for (const auto* table : {&addedTokens_, &vocab_}) {
    if (auto found = table->find("<unk>"); found != table->end()) return found->second;
  }
  return 0;
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                      bool prependWordBoundary) const {
  std::string prepared;
  const std::string normalized = normalizedForEncoding(text);
  if (prependWordBoundary) prepared += pieceText::wordBoundary;
  // Going byte by byte works because in UTF-8 a 0x20 byte never occurs inside a longer character.
  for (char c : normalized) {
    if (c == ' ') {
      prepared += pieceText::wordBoundary;
    } else {
      prepared += c;
    }
  }
  std::vector<std::string> symbols;
  // The starting symbols are grapheme clusters, so a letter and a combining mark that NFKC could
  // not compose stay together, and a merge rule must match them as a unit.
  for (const std::u16string& cluster : StringUtils::graphemeClusters(prepared)) {
    symbols.push_back(IcuStrings::toUtf8(icu::UnicodeString(cluster.data(), static_cast<int32_t>(cluster.size()))));
  }

  // Each round applies one rule throughout and shortens the list, so the loop ends. With "a b" at
  // rank 0 and "ab ab" at rank 1, a b a b becomes ab ab, then abab.
  while (symbols.size() >= 2) {
    std::optional<std::size_t> bestRank;
    std::size_t bestAt = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto found = mergeRanks_.find({symbols[i], symbols[i + 1]});
      if (found != mergeRanks_.end() && (!bestRank || found->second < *bestRank)) {
        bestRank = found->second;
        bestAt = i;
      }
    }
    if (!bestRank) break;
    const std::string left = symbols[bestAt], right = symbols[bestAt + 1];
    std::vector<std::string> merged;
    merged.reserve(symbols.size());
    for (std::size_t i = 0; i < symbols.size();) {
      // Matches are taken left to right without overlap: the rule "a a" turns a a a into aa a.
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        merged.push_back(left + right);
        i += 2;
      } else {
        // Moving out is possible because the scan only goes forward and never compares this entry
        // again.
        merged.push_back(std::move(symbols[i]));
        ++i;
      }
    }
    symbols = std::move(merged);
  }

  std::vector<int> ids;
  ids.reserve(symbols.size());
  for (const std::string& symbol : symbols) ids.push_back(idOf(symbol));
  return ids;
}

}  // namespace corvane
