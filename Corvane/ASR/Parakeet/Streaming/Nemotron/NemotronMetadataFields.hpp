#pragma once
// Reading a Nemotron variant's "metadata.json": the document as an object, and its keys
// with a fallback for a key that is missing or holds another kind of value.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::NemotronMetadataFields {

// The file's top-level object. Throws the read error, the parser's error, and
// ASRError::processingFailed(`invalidFormatMessage`) when the top level is no object.
nlohmann::json readObject(const std::filesystem::path& metadataFile, const std::string& invalidFormatMessage);

// An integral JSON number that fits 64 bits (112 and 112.0 alike), else nothing.
std::optional<int64_t> integralValue(const nlohmann::json& value);
std::optional<int64_t> integer(const nlohmann::json& object, const char* key);
int64_t integerOr(const nlohmann::json& object, const char* key, int64_t fallback);
// An array of integral numbers, else the fallback.
std::vector<int64_t> shapeOr(const nlohmann::json& object, const char* key, std::vector<int64_t> fallback);

// A shape with at least one dimension and none below 1.
bool positiveDimensions(const std::vector<int64_t>& shape);

}  // namespace corvane::NemotronMetadataFields
