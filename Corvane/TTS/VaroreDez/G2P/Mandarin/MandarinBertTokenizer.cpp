/*
 * Turns characters into the fixed-length id arrays of a BERT model, with ids taken from the line
 * order of a vocabulary file. load builds the map and the constructor looks up the four special
 * tokens or throws, so encode can use their ids without a check.
 */
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include <algorithm>
#include <utility>

#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
  const std::string text = StringUtils::readWholeFile(vocabURL, platform::system::ReadLimit::vocabulary);
  std::unordered_map<std::string, std::int32_t> vocab;
  std::int32_t id = 0;
  std::size_t lineStart = 0;
  // The last line is no token when it is empty: the one after a final line feed, or an
  // empty file.
  while (lineStart < text.size()) {
    const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    if (line.ends_with('\r')) line.pop_back();
    // Empty lines inside the file take an id too; skipping one would shift the ids after it.
    vocab[std::move(line)] = id++;
    lineStart = lineEnd + 1;
  }
  return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab)
    : vocab_(std::move(vocab)) {
  const auto idOf = [&](const char* token) {
    const auto found = vocab_.find(token);
    if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
    return found->second;
  };
  clsId_ = idOf("[CLS]");
  sepId_ = idOf("[SEP]");
  padId_ = idOf("[PAD]");
  unkId_ = idOf("[UNK]");
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& characters,
                                                             int maxLength) const {
  const std::size_t length = static_cast<std::size_t>(std::max(maxLength, 2));
  // length is at least 2, so this unsigned subtraction can't wrap. For maxLength 5 and 7
  // characters, kept is 3, and [CLS] and [SEP] fill the rest.
  const std::size_t kept = std::min(characters.size(), length - 2);
  Encoded encoded;
  encoded.inputIds.reserve(length);
  encoded.inputIds.push_back(clsId_);
  for (std::size_t i = 0; i < kept; ++i) {
    const auto found = vocab_.find(characters[i]);
    encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    encoded.tokenPositionForChar.push_back(static_cast<int>(i + 1));
  }
  encoded.inputIds.push_back(sepId_);
  // Sized before the padding is added, so the 1s end at [SEP].
  encoded.attentionMask.assign(encoded.inputIds.size(), 1);
  encoded.inputIds.resize(length, padId_);
  encoded.attentionMask.resize(length, 0);
  encoded.tokenTypeIds.assign(length, 0);
  return encoded;
}

}  // namespace corvane
