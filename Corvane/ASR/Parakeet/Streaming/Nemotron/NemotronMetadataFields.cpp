/*
 * Reads a metadata file into a JSON object and takes integers and shapes out of it. readObject is
 * strict and throws, while the field readers are lenient: a missing key and a value of the wrong
 * kind both end in nothing or the fallback. Numbers are judged by integralValue, which accepts
 * zero and negatives, so a shape needs positiveDimensions before it is used as sizes.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/system/JsonDepth.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane::NemotronMetadataFields {

nlohmann::json readObject(const std::filesystem::path& metadataFile, const std::string& invalidFormatMessage) {
  const std::string text = StringUtils::readWholeFile(metadataFile, platform::system::ReadLimit::metadata);
  auto read = platform::system::readJsonWithinDepth<nlohmann::json>(text);
  if (read.outcome == platform::system::JsonReadOutcome::invalid ||
      read.outcome == platform::system::JsonReadOutcome::numberTooLarge) {
    // Parsing again throws the parser's own error.
    const nlohmann::json reparsed = nlohmann::json::parse(text);
    static_cast<void>(reparsed);
  }
  if (read.outcome == platform::system::JsonReadOutcome::tooDeep) {
    throw ASRError::processingFailed("Invalid metadata.json: " + platform::system::jsonTooDeepText());
  }
  if (!read.value.is_object()) throw ASRError::processingFailed(invalidFormatMessage);
  return std::move(read.value);
}

std::optional<int64_t> integralValue(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // Unsigned values also pass is_number_integer; 9223372036854775808 (2^63) does not fit
    // int64_t, so it gives nothing instead of a changed number.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 112.0 gives 112 and 112.5 gives nothing. The bound lies below 2^63, about 9.223e18, so the
    // cast cannot overflow.
    if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.2e18) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> integer(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return integralValue(*found);
}

int64_t integerOr(const nlohmann::json& object, const char* key, int64_t fallback) {
  return integer(object, key).value_or(fallback);
}

std::vector<int64_t> shapeOr(const nlohmann::json& object, const char* key, std::vector<int64_t> fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return fallback;
  std::vector<int64_t> shape;
  for (const auto& element : *found) {
    const auto dimension = integralValue(element);
    // One unusable element drops the whole array: [1, "x", 3] gives the fallback, not [1, 3]. An
    // empty array gives an empty shape, not the fallback.
    if (!dimension) return fallback;
    shape.push_back(*dimension);
  }
  return shape;
}

bool positiveDimensions(const std::vector<int64_t>& shape) {
  // all_of is true for an empty range, so emptiness is tested by itself.
  return !shape.empty() && std::all_of(shape.begin(), shape.end(), [](int64_t dimension) { return dimension >= 1; });
}

}  // namespace corvane::NemotronMetadataFields
