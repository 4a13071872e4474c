// The word-centric candidate search: which vocabulary terms a word (alone or joined
// with the words after it) may be, by a scan of the vocabulary or through the BK-tree.
#include <algorithm>
#include <cmath>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

namespace {

// Similarity of a concatenation, damped by how far its length is from the form's.
float lengthDampedSimilarity(const std::string& joined, const std::string& form) {
  // For 6 against 9 characters the factor is sqrt(6/9), about 0.82, so a similarity of 0.9 drops
  // to about 0.73. The joined text starts with a non-empty word, which keeps the divisor above
  // zero.
  const auto a = static_cast<float>(StringUtils::characterCount(joined));
  const auto b = static_cast<float>(StringUtils::characterCount(form));
  return VocabularyRescorer::stringSimilarity(joined, form) * std::sqrt(std::min(a, b) / std::max(a, b));
}

// Appends the first `count` entries of `rest`, each preceded by the separator. The caller must
// keep `count` within the size of `rest`, as there is no check here.
std::string joined(const std::string& first, const std::vector<std::string>& rest, std::size_t count,
                   const std::string& separator) {
  std::string text = first;
  for (std::size_t i = 0; i < count; ++i) text += separator + rest[i];
  return text;
}

}  // namespace

// Scores the word and its joined forms against terms, filters through `add` and sorts the result.
// One term can appear several times with different span lengths, where the span counts the words
// consumed, this one included.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
  std::vector<CandidateMatch> matches;
  if (normalizedWord.empty()) return matches;
  // A term's own threshold replaces the caller's, whether it is stricter or looser.
  const auto thresholdOf = [&](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
  const auto add = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t spanLength) {
    if (similarity >= thresholdOf(term)) matches.push_back({term, similarity, spanLength});
  };
  const bool firstAdjacent = !adjacentNormalized.empty() && !adjacentNormalized[0].empty();
  const bool twoAdjacent = adjacentNormalized.size() >= 2 && firstAdjacent && !adjacentNormalized[1].empty();

  if (!useBKTree_ || !bkTree_) {
    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
      const std::string form = normalizeForSimilarity(term.text);
      if (form.empty()) continue;
      // A one-word form is compared with unspaced joins, so a name split into two or three words
      // can still match. A form with spaces is compared only with spaced phrases of two to four
      // words.
      if (form.find(' ') == std::string::npos) {
        add(term, stringSimilarity(normalizedWord, form), 1);
        if (firstAdjacent)
          add(term, lengthDampedSimilarity(joined(normalizedWord, adjacentNormalized, 1, ""), form), 2);
        if (twoAdjacent) {
          const std::string three = joined(normalizedWord, adjacentNormalized, 2, "");
          // Three fragments that together have fewer than 6 characters are not tried, here or in
          // the tree branch.
          if (StringUtils::characterCount(three) >= 6) add(term, lengthDampedSimilarity(three, form), 3);
        }
      } else {
        const std::size_t longest = std::min<std::size_t>(adjacentNormalized.size(), 3);
        for (std::size_t k = 1; k <= longest; ++k) {
          add(term, stringSimilarity(joined(normalizedWord, adjacentNormalized, k, " "), form),
              static_cast<std::int64_t>(k + 1));
        }
      }
    }
  } else {
    // A search floor can only widen the tree lookup: a value above minSimilarity has no effect,
    // and `add` still applies the term's threshold.
    const float floor = std::min(minSimilarity, searchFloor.value_or(minSimilarity));
    // Turns the similarity floor into an edit radius, rounded down and capped. With a floor of
    // 0.52, 8 characters give 0.48 × 8 = 3.84, so 3 edits unless the cap is lower. A minimum
    // length of 3 lets a 2-character query have 1 edit (1.44) instead of 0 (0.96).
    const auto radiusFor = [&](const std::string& query, int minimumLength) {
      const int length = std::max(StringUtils::characterCount(query), minimumLength);
      return std::min<std::int64_t>(bkTreeMaxDistance_,
                                    static_cast<std::int64_t>((1.0f - floor) * static_cast<float>(length)));
    };
    for (const BKTree::SearchResult& hit : bkTree_->search(normalizedWord, radiusFor(normalizedWord, 3))) {
      add(hit.term, stringSimilarity(normalizedWord, hit.normalizedText), 1);
    }
    if (!adjacentNormalized.empty()) {
      if (firstAdjacent) {
        const std::string two = joined(normalizedWord, adjacentNormalized, 1, "");
        for (const BKTree::SearchResult& hit : bkTree_->search(two, radiusFor(two, 3))) {
          add(hit.term, lengthDampedSimilarity(two, hit.normalizedText), 2);
        }
      }
      if (twoAdjacent) {
        const std::string three = joined(normalizedWord, adjacentNormalized, 2, "");
        if (StringUtils::characterCount(three) >= 6) {
          // The minimum length of 0 changes nothing, since the text already has at least 6
          // characters.
          for (const BKTree::SearchResult& hit : bkTree_->search(three, radiusFor(three, 0))) {
            add(hit.term, lengthDampedSimilarity(three, hit.normalizedText), 3);
          }
        }
      }
      // Here k counts all words of the phrase, so k - 1 neighbours are joined and k is the span
      // length.
      const std::size_t longest = std::min<std::size_t>(adjacentNormalized.size(), 3) + 1;
      for (std::size_t k = 2; k <= longest; ++k) {
        const std::string phrase = joined(normalizedWord, adjacentNormalized, k - 1, " ");
        for (const BKTree::SearchResult& hit : bkTree_->search(phrase, radiusFor(phrase, 3))) {
          add(hit.term, stringSimilarity(phrase, hit.normalizedText), static_cast<std::int64_t>(k));
        }
      }
    }
  }

  // Best similarity first; on equal similarity the match covering more words wins, and remaining
  // ties keep the order in which they were found.
  std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.spanLength > b.spanLength;
  });
  return matches;
}

}  // namespace corvane
