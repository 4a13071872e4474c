/*
 * Turns parsed vocabulary JSON into a map from token id to piece, with one strict key parser for
 * the object form. An empty array or object gives an empty map, not none.
 */
#include "Corvane/ASR/VocabularyJson.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace corvane::vocabularyJson {

std::optional<int64_t> parseTokenId(std::string_view key) {
  // from_chars takes a leading minus but not a plus.
  if (key.starts_with('+')) {
    key.remove_prefix(1);
    // Without this test "+-5" would be read as -5 once its plus is gone.
    if (key.starts_with('-') || key.starts_with('+')) return std::nullopt;
  }
  if (key.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  // from_chars stops at the first foreign character without an error, so "12a" is caught only by
  // the end check.
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

std::optional<std::unordered_map<int64_t, std::string>> piecesById(const nlohmann::json& document) {
  if (!document.is_array() && !document.is_object()) return std::nullopt;
  if (!std::all_of(document.begin(), document.end(), [](const nlohmann::json& value) { return value.is_string(); }))
    return std::nullopt;
  std::unordered_map<int64_t, std::string> pieces;
  if (document.is_array()) {
    for (std::size_t id = 0; id < document.size(); ++id)
      pieces.emplace(static_cast<int64_t>(id), document[id].get<std::string>());
    return pieces;
  }
  // "07" and "7" are the same id; the key visited later wins.
  for (const auto& [key, value] : document.items())
    if (const auto id = parseTokenId(key)) pieces.insert_or_assign(*id, value.get<std::string>());
  return pieces;
}

}  // namespace corvane::vocabularyJson
