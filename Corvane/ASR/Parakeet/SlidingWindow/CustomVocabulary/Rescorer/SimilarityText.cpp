#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"

#include <algorithm>

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

SimilarityText::SimilarityText(std::string text)
    : text_(std::move(text)), characters_(StringUtils::graphemeClusters(text_)) {}

float SimilarityText::similarity(const SimilarityText& other) const {
  const std::size_t longer = std::max(length(), other.length());
  if (longer == 0) return 1.0f;
  const int distance = StringUtils::levenshteinDistance(characters_, other.characters_);
  return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

}  // namespace corvane
