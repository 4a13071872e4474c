/*
 * Loads a vocabulary once into two maps, one with the keys as written and one by numeric id, and
 * answers lookups from the second. Decoding joins pieces first and cleans up the whole text
 * afterwards.
 */
#include "Corvane/ASR/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
  nlohmann::json root =
      nlohmann::json::parse(StringUtils::readWholeFile(vocabPath, platform::system::ReadLimit::vocabulary));
  // An array would also pass through items(), with positions as keys, so the shape is checked
  // first.
  if (!root.is_object()) throw FormatError("Vocabulary file is not a JSON object: " + vocabPath.string());
  for (const auto& [key, value] : root.items()) {
    if (!value.is_string()) throw FormatError("Vocabulary value for key '" + key + "' is not a string");
    vocab_.emplace(key, value.get<std::string>());
  }
  // Keys that are not token ids stay in vocab_ but can never be decoded.
  for (const auto& [key, piece] : vocab_) {
    if (auto id = vocabularyJson::parseTokenId(key)) idToToken_[*id] = piece;
  }
}

std::string Tokenizer::decode(const std::vector<int64_t>& ids) const {
  std::string joined;
  for (int64_t id : ids) {
    auto found = idToToken_.find(id);
    if (found != idToToken_.end()) joined += found->second;
  }
  // Boundaries become spaces before the trim, so the one that opens the first word is removed too.
  return pieceText::trimHorizontalWhitespace(pieceText::replaceWordBoundary(joined));
}

std::optional<std::string> Tokenizer::piece(int64_t forId) const {
  auto found = idToToken_.find(forId);
  if (found == idToToken_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvane
