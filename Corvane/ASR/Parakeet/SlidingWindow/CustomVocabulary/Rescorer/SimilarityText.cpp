/*
 * Splits a text into user-perceived characters once, so that many edit-distance comparisons can
 * reuse the split. The constructor picks one of two forms: a code point per character, with a
 * bit-parallel pattern when short enough, or the list of UTF-16 clusters when some character needs
 * several code points. The comparison first tries to settle the answer from the lengths, then
 * takes the cheapest distance that both sides' forms allow.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityText.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

// The code point of a character that is one code point.
std::optional<char32_t> singleCodePoint(const std::u16string& character) {
  // A lone surrogate is no code point, so it falls through to nullopt and forces the cluster form.
  if (character.size() == 1 && (character[0] < 0xD800 || character[0] > 0xDFFF)) return character[0];
  if (character.size() == 2 && character[0] >= 0xD800 && character[0] <= 0xDBFF && character[1] >= 0xDC00 &&
      character[1] <= 0xDFFF) {
    // For example 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(character[0]) - 0xD800) << 10) + (character[1] - 0xDC00);
  }
  return std::nullopt;
}

// The inverse of singleCodePoint, one UTF-16 string per character, so that a code point text can
// be compared with one held as clusters.
std::vector<std::u16string> charactersOf(const std::u32string& codePoints) {
  std::vector<std::u16string> characters;
  characters.reserve(codePoints.size());
  for (const char32_t codePoint : codePoints) {
    if (codePoint < 0x10000) {
      characters.emplace_back(1, static_cast<char16_t>(codePoint));
    } else {
      characters.push_back({static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)),
                            static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF))});
    }
  }
  return characters;
}

}  // namespace

SimilarityText::SimilarityText(std::string text) : text_(std::move(text)) {
  std::vector<std::u16string> characters = StringUtils::graphemeClusters(text_);
  length_ = characters.size();
  codePoints_.reserve(characters.size());
  for (const std::u16string& character : characters) {
    const std::optional<char32_t> codePoint = singleCodePoint(character);
    if (!codePoint) {
      // A single composite character switches the whole text over, since a half-filled codePoints_
      // would be compared as if complete. The return has to follow the move, because the loop is
      // iterating over the moved vector.
      codePoints_.clear();
      characters_ = std::move(characters);
      return;
    }
    codePoints_.push_back(*codePoint);
  }
  if (codePoints_.size() <= StringUtils::EditPattern::maximumLength) pattern_.emplace(codePoints_);
}

float SimilarityText::similarity(const SimilarityText& other) const {
  return similarity(other, -std::numeric_limits<float>::infinity());
}

float SimilarityText::similarity(const SimilarityText& other, float floor) const {
  const std::size_t longer = std::max(length(), other.length());
  if (longer == 0) return 1.0f;
  const auto of = [longer](std::size_t distance) {
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
  };
  // The edit distance is at least the difference of the lengths.
  const float bound = of(longer - std::min(length(), other.length()));
  // The bound is the best similarity these lengths allow: 4 against 10 characters gives at most 1
  // - 6/10 = 0.4, so a floor of 0.5 ends here.
  if (bound < floor) return bound;
  const bool bothCodePoints = characters_.empty() && other.characters_.empty();
  // Edit distance is symmetric, so a pattern on either side will do.
  if (bothCodePoints && pattern_) return of(static_cast<std::size_t>(pattern_->distanceTo(other.codePoints_)));
  if (bothCodePoints && other.pattern_) return of(static_cast<std::size_t>(other.pattern_->distanceTo(codePoints_)));
  // Reached when both texts are too long for a pattern or at least one is held as clusters; in a
  // mixed pair the code point side is expanded first.
  const int distance =
      bothCodePoints
          ? StringUtils::levenshteinDistance(std::u32string_view(codePoints_), std::u32string_view(other.codePoints_))
          : StringUtils::levenshteinDistance(
                characters_.empty() ? charactersOf(codePoints_) : characters_,
                other.characters_.empty() ? charactersOf(other.codePoints_) : other.characters_);
  return of(static_cast<std::size_t>(distance));
}

}  // namespace corvane
