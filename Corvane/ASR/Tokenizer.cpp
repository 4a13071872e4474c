#include "Corvane/ASR/Tokenizer.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/ASR/VocabularyJson.hpp"

namespace corvane {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
  std::ifstream file(vocabPath, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("Cannot read vocabulary file", vocabPath,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::stringstream contents;
  contents << file.rdbuf();
  nlohmann::json root = nlohmann::json::parse(contents.str());
  if (!root.is_object()) throw FormatError("Vocabulary file is not a JSON object: " + vocabPath.string());
  for (const auto& [key, value] : root.items()) {
    if (!value.is_string()) throw FormatError("Vocabulary value for key '" + key + "' is not a string");
    vocab_.emplace(key, value.get<std::string>());
  }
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
  return pieceText::trimHorizontalWhitespace(pieceText::replaceWordBoundary(joined));
}

std::optional<std::string> Tokenizer::piece(int64_t forId) const {
  auto found = idToToken_.find(forId);
  if (found == idToToken_.end()) return std::nullopt;
  return found->second;
}

}  // namespace corvane
