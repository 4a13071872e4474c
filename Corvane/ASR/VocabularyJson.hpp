#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::vocabularyJson {

// A vocabulary key as a token id: an optional sign, then decimal digits only,
// within the signed 64-bit range.
std::optional<int64_t> parseTokenId(std::string_view key);

// The pieces of a vocabulary document in either form: an array of strings (ids are the
// positions) or an object of strings keyed by token ids (parseTokenId; other keys are
// skipped). None for any other document.
std::optional<std::unordered_map<int64_t, std::string>> piecesById(const nlohmann::json& document);

}  // namespace corvane::vocabularyJson
