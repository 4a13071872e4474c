/*
 * Groups terms by edit distance from a parent node and uses those distances to skip whole branches
 * during a lookup. Construction and search each keep their own work list instead of recursing. The
 * tree is filled once in the constructor, and search only reads it. Nodes refer to each other by
 * index into one vector, which also keeps the links valid when a tree is copied.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include <algorithm>
#include <utility>

#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/IcuStrings.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
  if (terms.empty()) return;
  nodes_.reserve(terms.size());
  std::vector<std::vector<std::u16string>> characters;
  characters.reserve(terms.size());
  for (const CustomVocabularyTerm& term : terms)
    characters.push_back(StringUtils::graphemeClusters(term.textLowercased));
  // Appends a node for one term and returns its index. A new node has no children; the loop below
  // links it to its parent.
  const auto makeNode = [&](std::size_t item) {
    nodes_.push_back({terms[item], terms[item].textLowercased, characters[item], {}});
    return nodes_.size() - 1;
  };
  // Each pending group is built under a node that already exists: its first item
  // becomes the child stored under the group's distance, the rest are grouped again by
  // their distance to that child. Groups keep the terms' order.
  struct Group {
    std::size_t parent;
    std::int64_t distance;
    std::vector<std::size_t> items;
  };
  const auto groupUnder = [&](std::size_t node, std::vector<std::size_t> items, std::vector<Group>& pending) {
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t item : items) {
      // Terms with the same lower-cased text land in group 0, so duplicates are kept as a chain of
      // children at key 0.
      groups[StringUtils::levenshteinDistance(nodes_[node].characters, characters[item])].push_back(item);
    }
    for (auto& [distance, members] : groups) pending.push_back({node, distance, std::move(members)});
  };

  std::vector<std::size_t> rest(terms.size() - 1);
  for (std::size_t i = 1; i < terms.size(); ++i) rest[i - 1] = i;
  std::vector<Group> pending;
  // With cat, cut, cart and dog, the root cat gets group 1 (cut, cart) and group 3 (dog). Later
  // cut becomes the child at 1, and cart hangs under cut at their distance 2.
  groupUnder(makeNode(0), std::move(rest), pending);
  while (!pending.empty()) {
    // The group is moved out before the pop because groupUnder pushes onto the same vector.
    Group group = std::move(pending.back());
    pending.pop_back();
    const std::size_t child = makeNode(group.items.front());
    nodes_[group.parent].children[group.distance] = child;
    group.items.erase(group.items.begin());
    if (!group.items.empty()) groupUnder(child, std::move(group.items), pending);
  }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (nodes_.empty() || maxDistance < 0) return results;
  const auto characters = StringUtils::graphemeClusters(IcuStrings::lowercased(query));
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const Node& node = nodes_[stack.back()];
    stack.pop_back();
    const std::int64_t distance = StringUtils::levenshteinDistance(characters, node.characters);
    if (distance <= maxDistance) results.push_back({node.term, node.normalizedText, distance});
    // Triangle inequality: only children at a key within maxDistance of d can hold hits.
    const std::int64_t low = std::max<std::int64_t>(0, distance - maxDistance);
    const std::int64_t high = distance + maxDistance;
    // Searching cart within 1 in the tree above finds cat at distance 1 and follows keys 0 to 2.
    // That reaches cut and skips dog at 3.
    for (auto it = node.children.lower_bound(low); it != node.children.end() && it->first <= high; ++it) {
      stack.push_back(it->second);
    }
  }
  return results;
}

}  // namespace corvane
