#include "Corvane/ASR/VocabularyJson.hpp"

#include <charconv>

namespace corvane::vocabularyJson {

std::optional<int64_t> parseTokenId(std::string_view key) {
  // from_chars takes a leading minus but not a plus.
  if (key.starts_with('+')) {
    key.remove_prefix(1);
    if (key.starts_with('-') || key.starts_with('+')) return std::nullopt;
  }
  if (key.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

}  // namespace corvane::vocabularyJson
