#pragma once
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace corvane {

// One aligned run between an older (left) and a newer (right) sequence.
struct SequenceMatch {
  int leftStartIndex = 0;
  int rightStartIndex = 0;
  int length = 0;
  bool operator==(const SequenceMatch&) const = default;
};

// Line-up searches over two sequences of any element type. Equality is decided only
// by the caller's matcher, always called as matcher(older element, newer element).
struct SequenceMatcher {
  // The longest tail of `previous` (at least 2, at most `maxOverlap`) that equals the
  // head of `current`.
  template <typename T, typename U, typename Matcher>
  static std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const T> previous, std::span<const U> current,
                                                            int maxOverlap, Matcher matcher) {
    const int p = static_cast<int>(previous.size());
    const int c = static_cast<int>(current.size());
    if (p < 2 || c < 2 || maxOverlap < 2) return std::nullopt;
    for (int length = std::min({p, c, maxOverlap}); length >= 2; --length) {
      if (runsEqual(previous, p - length, current, 0, length, matcher)) return SequenceMatch{p - length, 0, length};
    }
    return std::nullopt;
  }

  // A run from the last `maxSearchLength` elements of `previous` that reappears in
  // `current` starting within its first `boundarySearchFrames` positions. Longer runs
  // first, then the earliest start in `previous`, then in `current`.
  template <typename T, typename U, typename Matcher>
  static std::optional<SequenceMatch> findBoundedSubstringMatch(std::span<const T> previous, std::span<const U> current,
                                                                int maxSearchLength, int boundarySearchFrames,
                                                                Matcher matcher) {
    const int p = static_cast<int>(previous.size());
    const int c = static_cast<int>(current.size());
    if (p < 2 || c < 2 || maxSearchLength < 2 || boundarySearchFrames < 0) return std::nullopt;
    const int searchStart = std::max(0, p - maxSearchLength);
    for (int length = std::min(c, maxSearchLength); length >= 2; --length) {
      if (searchStart > p - length) continue;
      const int currentStarts = std::min(c - length + 1, boundarySearchFrames);
      for (int left = searchStart; left <= p - length; ++left) {
        for (int right = 0; right < currentStarts; ++right) {
          if (runsEqual(previous, left, current, right, length, matcher)) return SequenceMatch{left, right, length};
        }
      }
    }
    return std::nullopt;
  }

  // Order-preserving one-to-one pairing of maximal size; runs of length 1 in
  // ascending order of both indices. Ties in the walk back step the right side.
  template <typename T, typename U, typename Matcher>
  static std::vector<SequenceMatch> findLongestCommonSubsequence(std::span<const T> left, std::span<const U> right,
                                                                 Matcher matcher) {
    const size_t m = left.size();
    const size_t n = right.size();
    if (m == 0 || n == 0) return {};
    std::vector<int> table((m + 1) * (n + 1), 0);
    auto at = [&](size_t i, size_t j) -> int& { return table[i * (n + 1) + j]; };
    for (size_t i = 1; i <= m; ++i) {
      for (size_t j = 1; j <= n; ++j) {
        at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
      }
    }
    std::vector<SequenceMatch> matches;
    size_t i = m;
    size_t j = n;
    while (i > 0 && j > 0) {
      if (matcher(left[i - 1], right[j - 1])) {
        matches.push_back({static_cast<int>(i - 1), static_cast<int>(j - 1), 1});
        --i;
        --j;
      } else if (at(i - 1, j) > at(i, j - 1)) {
        --i;
      } else {
        --j;
      }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
  }

 private:
  template <typename T, typename U, typename Matcher>
  static bool runsEqual(std::span<const T> previous, int leftStart, std::span<const U> current, int rightStart,
                        int length, Matcher& matcher) {
    for (int k = 0; k < length; ++k) {
      if (!matcher(previous[leftStart + k], current[rightStart + k])) return false;
    }
    return true;
  }
};

}  // namespace corvane
