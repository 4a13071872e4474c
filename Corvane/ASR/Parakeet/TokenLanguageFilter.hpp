#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Corvane/ASR/Parakeet/Language.hpp"
#include "Corvane/ASR/PieceText.hpp"

namespace corvane {

// Corrects a joint decision whose word piece is written in another script than the
// caller's language, using the joint model's top-K candidates. The greedy decoder
// applies `tokenLanguageFilter` (and, for French, `applyEnglishBlocklist`) after
// every joint call of its main loop.
struct TokenLanguageFilter {
  struct Candidate {
    int tokenId;
    float probability;
  };

  // True when every scalar of the text is allowed for the script; empty text matches.
  static bool matches(std::string_view text, Script script);

  // The best top-K candidate whose piece is in the script, with its probability
  // renormalised over the first min(ids, logits) logits.
  static std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                             const AsrVocabulary& vocabulary, Script preferredScript);

  // Replaces an out-of-script label by the best in-script candidate.
  static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                  const std::optional<std::vector<float>>& topKLogits, std::optional<Language> language,
                                  const AsrVocabulary* vocabulary, int blankId);

  // For French: replaces a blocklisted English piece by the best Latin alternative.
  static void applyEnglishBlocklist(int& label, float& score, std::span<const int> topKIds,
                                    std::span<const float> topKLogits, const AsrVocabulary& vocabulary, int blankId);

  // English pieces of the v3 vocabulary that French output should not contain.
  static const std::unordered_set<int>& englishBlocklistIds();
};

}  // namespace corvane
