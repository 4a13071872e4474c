#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"

#include <algorithm>
#include <span>

namespace corvane::TokenStreamMerging {

std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch) {
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  const std::size_t width = static_cast<std::size_t>(std::max(0, windowTokens));
  const std::span<const int> tail =
      std::span<const int>(prefix).subspan(prefix.size() - std::min(prefix.size(), width));
  const std::span<const int> head = std::span<const int>(suffix).first(std::min(suffix.size(), width));

  // Longest common run: one row of counters, rows over the tail, cells over the head.
  std::vector<int> previous(head.size() + 1, 0), current(head.size() + 1, 0);
  int bestLength = 0;
  std::size_t bestEnd = 0;
  for (std::size_t i = 1; i <= tail.size(); ++i) {
    for (std::size_t j = 1; j <= head.size(); ++j) {
      current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
      if (current[j] > bestLength) {
        bestLength = current[j];
        bestEnd = j;
      }
    }
    std::swap(previous, current);
  }

  std::size_t skip = 0;
  if (bestLength >= minMatch) {
    skip = bestEnd;
  } else {
    // The ids both windows heard in their shared stretch end one list and start the other.
    for (std::size_t length = std::min(tail.size(), head.size()); length > 0; --length) {
      if (std::equal(tail.end() - static_cast<std::ptrdiff_t>(length), tail.end(), head.begin())) {
        skip = length;
        break;
      }
    }
  }
  std::vector<int> merged = prefix;
  merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
  return merged;
}

}  // namespace corvane::TokenStreamMerging
