/*
 * Decodes token ids to text while pulling language tags out of the stream, using one vocabulary
 * for both the tags and the text.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

namespace corvane {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

std::string NemotronMultilingualTokenizer::languageOfTag(const std::string& piece) {
  // The size check keeps a lone "<" or ">" from counting as a pair; "<>" gives an empty name.
  if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') return piece.substr(1, piece.size() - 2);
  return piece;
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<int64_t>& ids) const {
  NemotronMultilingualDecoded decoded;
  std::vector<int64_t> textIds;
  textIds.reserve(ids.size());
  for (int64_t id : ids) {
    if (!langTagTokenIds_.contains(id)) {
      textIds.push_back(id);
    } else if (!decoded.detectedLanguage) {
      // A tag without a piece leaves the language unset, so a later tag can still supply it.
      if (auto piece = base_.piece(id)) decoded.detectedLanguage = languageOfTag(*piece);
    }
  }
  const std::string trimmed = base_.decode(textIds);
  decoded.text.reserve(trimmed.size());
  for (char character : trimmed) {
    // Only the space character is merged, so "a  b" becomes "a b" while other whitespace stays.
    if (character == ' ' && !decoded.text.empty() && decoded.text.back() == ' ') continue;
    decoded.text.push_back(character);
  }
  return decoded;
}

std::optional<int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& forLanguage) const {
  const std::string tag = "<" + forLanguage + ">";
  // The set iterates in ascending order, so the lowest matching id wins.
  for (int64_t id : langTagTokenIds_) {
    if (base_.piece(id) == tag) return id;
  }
  return std::nullopt;
}

}  // namespace corvane
