#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::vocabularyJson {

// A vocabulary key as a token id: an optional sign, then decimal digits only,
// within the signed 64-bit range.
std::optional<int64_t> parseTokenId(std::string_view key);

}  // namespace corvane::vocabularyJson
