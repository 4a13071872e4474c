#pragma once
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace corvane {

// One vocabulary term: how it is written, its other written forms or mishearings,
// and its token ids (`ctcTokenIds` for the CTC model, `tokenIds` as a fallback).
struct CustomVocabularyTerm {
  std::string text;
  std::optional<float> weight;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::vector<int>> tokenIds;
  std::optional<std::vector<int>> ctcTokenIds;
  std::optional<float> minSimilarity;  // within 0 ... 1 when present
  std::string textLowercased;          // derived from `text`

  // Clamps a present `minSimilarity` into 0 ... 1 (NaN becomes 0).
  explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                std::optional<std::vector<std::string>> aliases = std::nullopt,
                                std::optional<std::vector<int>> tokenIds = std::nullopt,
                                std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                                std::optional<float> minSimilarity = std::nullopt);
  // The JSON term object: "text" required; "minSimilarity" clamped like the initializer.
  static CustomVocabularyTerm fromJson(const nlohmann::json& json);
  bool operator==(const CustomVocabularyTerm&) const = default;
};

// The document form of a vocabulary file; absent thresholds take the defaults.
struct CustomVocabularyConfig {
  std::optional<float> alpha;
  std::vector<CustomVocabularyTerm> terms;
  std::optional<float> minCtcScore;
  std::optional<float> minSimilarity;
  std::optional<float> minCombinedConfidence;
  std::optional<int> minTermLength;
};

// A user vocabulary: its terms and the thresholds the rescorer applies. Values are
// stored as given.
struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms;
  float alpha = 0.5f;
  float minCtcScore = -12.0f;
  float minSimilarity = 0.52f;
  float minCombinedConfidence = 0.54f;
  int minTermLength = 3;

  // A JSON document ("terms" required, thresholds optional). Terms are sanitized:
  // warnings are logged, a term that sanitizes to nothing is dropped.
  static CustomVocabularyContext load(const std::filesystem::path& from);
  // One term per line, "term: alias, alias"; "#" starts a comment line. Terms get
  // weight 10.0 and the vocabulary the default thresholds.
  static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
  // A JSON document when the first non-blank byte is "{", else the simple form.
  static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& at);

  struct WithModels;
  // Downloads and loads the CTC models of `ctcVariant`, reads the vocabulary file and
  // gives every term the CTC tokenizer's ids of its text (terms without any are dropped).
  static WithModels loadWithCtcTokens(const std::string& from, CtcModelVariant ctcVariant);

  struct Sanitized {
    std::string sanitized;
    std::vector<std::string> warnings;
  };
  // Control characters and white space other than the plain space are removed, with a
  // warning; diacritics, digits and characters outside letters, white space, "-" and
  // "'" are only reported.
  static Sanitized sanitizeVocabularyTerm(std::string_view text);
};

struct CustomVocabularyContext::WithModels {
  CustomVocabularyContext vocab;
  CtcModels models;
};

// Optional members are written only when present; `textLowercased` never.
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term);
void to_json(nlohmann::json& json, const CustomVocabularyConfig& config);
void from_json(const nlohmann::json& json, CustomVocabularyConfig& config);

}  // namespace corvane
