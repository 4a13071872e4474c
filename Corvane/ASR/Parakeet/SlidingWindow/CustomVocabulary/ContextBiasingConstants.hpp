#pragma once
#include <cstdint>
#include <optional>

// The tuning values of vocabulary boosting in one place: fixed constants, five
// defaults the process environment may override (read on every access, never
// cached), and the vocabulary-size rule for the similarity floor and the boost.
namespace corvane::ContextBiasingConstants {

inline constexpr int wildcardTokenId = -1;
inline constexpr int defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int largeVocabThreshold = 10;
inline constexpr int extraLargeVocabThreshold = 100;
inline constexpr int baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int bkTreeMaxDistance = 3;

struct VocabSizeConfig {
  float minSimilarity;
  float cbw;
};

// 0.5 up to 10 terms, 0.55 up to 100, 0.6 above; the boost is 4.5 for every size.
VocabSizeConfig rescorerConfig(std::int64_t forVocabSize);

// "CORV_CBW_TAPER_PIVOT", 1 when unset or unreadable.
std::int64_t defaultShortTermCbwTaperPivot();
// "CORV_CBW_TAPER_EXP", 2.0.
float defaultShortTermCbwTaperExponent();
// "CORV_SPOTTER_MIN_SIM", 0.0.
float defaultSpotterRescueMinSimilarity();
// "CORV_SPOTTER_MIN_SIM_MULTI", 0.0.
float defaultSpotterRescueMultiWordMinSimilarity();
// "CORV_SPOTTER_RESCUE", true.
bool defaultSpotterRescueEnabled();

// The environment readers. An integer is an optional sign and decimal digits within
// 64 bits; a number is C-locale floating-point text consumed to its end that does not
// start with white space and is finite; a boolean is 1/true/yes/on or 0/false/no/off
// in any letter case. Anything else, or an unset variable, is no value.
std::optional<std::int64_t> envInt(const char* name);
std::optional<float> envFloat(const char* name);
std::optional<bool> envBool(const char* name);

}  // namespace corvane::ContextBiasingConstants
