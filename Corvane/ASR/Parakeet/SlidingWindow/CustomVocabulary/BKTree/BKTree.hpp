#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace corvane {

// Vocabulary terms indexed by the edit distance (over characters) of their lower-cased
// text, to find the terms within a few edits of a word without comparing it with every
// term. Aliases are not indexed. Built and searched without recursion, so a long chain
// of near-identical terms cannot exhaust the stack.
class BKTree {
 public:
  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::int64_t distance;
  };

  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  // Every term within `maxDistance` edits of the lower-cased query, depth first:
  // the order is the tree's, not by distance. A negative distance finds nothing.
  std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

  bool isEmpty() const { return nodes_.empty(); }
  std::int64_t count() const { return termCount_; }

 private:
  struct Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::vector<std::u16string> characters;        // of normalizedText, for the distance
    std::map<std::int64_t, std::size_t> children;  // distance → node index
  };

  // nodes_[0] is the root when there is one.
  std::vector<Node> nodes_;
  std::int64_t termCount_ = 0;
};

}  // namespace corvane
