/*
 * Picks thresholds by vocabulary size and turns environment variables into typed settings. Each
 * default accessor calls a typed reader, which fetches the variable's text and parses it. Unset
 * and unparsable variables both come back as no value, and the accessor then substitutes its fixed
 * default.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Corvane/ASR/VocabularyJson.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane::ContextBiasingConstants {
namespace {

// The view points into the process environment, so it must be used before the variable is changed.
// A variable set to nothing yields an empty view, not nullopt.
std::optional<std::string_view> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

VocabSizeConfig rescorerConfig(std::int64_t forVocabSize) {
  // The larger threshold is tested first, and both comparisons are strict: 100 terms still get
  // 0.55 and 10 terms still get the floor.
  if (forVocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
  if (forVocabSize > largeVocabThreshold) return {0.55f, 4.5f};
  return {minSimilarityFloor, 4.5f};
}

std::optional<std::int64_t> envInt(const char* name) {
  const auto text = environmentValue(name);
  if (!text) return std::nullopt;
  return vocabularyJson::parseTokenId(*text);  // the same grammar: a sign, then decimal digits
}

std::optional<float> envFloat(const char* name) {
  const auto text = environmentValue(name);
  if (!text) return std::nullopt;
  const std::optional<float> value = StringUtils::parseCFloat(*text);
  // A NaN or an infinity would poison every score it reaches.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<bool> envBool(const char* name) {
  auto text = environmentValue(name);
  if (!text) return std::nullopt;
  std::string lowered(*text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
  if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
  return std::nullopt;
}

// Parsed numbers are passed on without a range check, so a setting of -3 is returned as -3.
std::int64_t defaultShortTermCbwTaperPivot() { return envInt("CORV_CBW_TAPER_PIVOT").value_or(1); }
float defaultShortTermCbwTaperExponent() { return envFloat("CORV_CBW_TAPER_EXP").value_or(2.0f); }
float defaultSpotterRescueMinSimilarity() { return envFloat("CORV_SPOTTER_MIN_SIM").value_or(0.0f); }
float defaultSpotterRescueMultiWordMinSimilarity() { return envFloat("CORV_SPOTTER_MIN_SIM_MULTI").value_or(0.0f); }
// An unrecognised word such as "maybe" leaves the rescue enabled.
bool defaultSpotterRescueEnabled() { return envBool("CORV_SPOTTER_RESCUE").value_or(true); }

}  // namespace corvane::ContextBiasingConstants
