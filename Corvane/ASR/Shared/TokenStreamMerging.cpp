#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace corvane::TokenStreamMerging {

SharedStretch sharedStretch(std::size_t earlierTokens, int64_t earlierSamples, std::size_t laterTokens,
                            int64_t laterSamples, int64_t sharedSamples, int margin) {
  const double shared = static_cast<double>(std::max<int64_t>(0, sharedSamples));
  const auto inStretch = [shared](std::size_t tokens, int64_t samples) {
    return samples > 0 ? static_cast<double>(tokens) * std::min(1.0, shared / static_cast<double>(samples)) : 0.0;
  };
  const double earlier = inStretch(earlierTokens, earlierSamples);
  const double later = inStretch(laterTokens, laterSamples);
  const auto bound = [margin](double tokens) {
    return static_cast<std::size_t>(std::ceil(tokens)) + static_cast<std::size_t>(std::max(0, margin));
  };
  // Silence dilutes a window's rate, so the faster window speaks for the stretch.
  return {bound(earlier), bound(later), std::max(earlier, later)};
}

namespace {

// A common run of the prefix's tail and the suffix's head: its length and the positions
// just after it in each.
struct CommonRun {
  std::size_t length = 0;
  std::size_t tailEnd = 0;
  std::size_t headEnd = 0;
};

}  // namespace

std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch, const std::optional<SharedStretch>& shared) {
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  const std::size_t width = static_cast<std::size_t>(std::max(0, windowTokens));
  std::size_t tailSize = std::min(prefix.size(), width);
  std::size_t headSize = std::min(suffix.size(), width);
  if (shared) {
    tailSize = std::min(tailSize, shared->earlierTokens);
    headSize = std::min(headSize, shared->laterTokens);
  }
  const std::span<const int> tail = std::span<const int>(prefix).subspan(prefix.size() - tailSize);
  const std::span<const int> head = std::span<const int>(suffix).first(headSize);

  // Were the windows to meet at a run, the later window's ids up to the run's end and the
  // earlier window's after it would lie in the shared stretch: that many.
  const auto sharedCount = [&](const CommonRun& run) { return run.headEnd + (tail.size() - run.tailEnd); };
  const auto offExpected = [&](std::size_t count) {
    return std::abs(static_cast<double>(count) - (shared ? shared->expectedTokens : 0.0));
  };
  const std::size_t most =
      shared ? std::max(shared->earlierTokens, shared->laterTokens) : std::numeric_limits<std::size_t>::max();
  std::optional<CommonRun> best;
  const auto better = [&](const CommonRun& run) {
    if (!best) return true;
    if (shared) {
      const double off = offExpected(sharedCount(run)), bestOff = offExpected(sharedCount(*best));
      if (off != bestOff) return off < bestOff;
    }
    return run.length > best->length;
  };

  // Common runs: one row of counters, rows over the tail, cells over the head.
  std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
  for (std::size_t i = 1; i <= tail.size(); ++i) {
    for (std::size_t j = 1; j <= head.size(); ++j) {
      current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
      const CommonRun run{current[j], i, j};
      if (run.length < static_cast<std::size_t>(std::max(1, minMatch)) || sharedCount(run) > most) continue;
      if (better(run)) best = run;
    }
    std::swap(previous, current);
  }

  const auto join = [&](std::size_t tailEnd, std::size_t headEnd) {
    std::vector<int> merged = prefix;
    // One id after the run ends the prefix: a word that the earlier window's last frames
    // only half heard, and that the later window heard whole.
    if (tail.size() - tailEnd == 1 && suffix.size() > headEnd) merged.pop_back();
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(headEnd), suffix.end());
    return merged;
  };
  if (best) return join(best->tailEnd, best->headEnd);

  // The ids both windows heard in their shared stretch end one list and start the other.
  const auto listEnding = [&head](std::span<const int> end) {
    for (std::size_t length = std::min(end.size(), head.size()); length > 0; --length) {
      if (std::equal(end.end() - static_cast<std::ptrdiff_t>(length), end.end(), head.begin())) return length;
    }
    return std::size_t{0};
  };
  if (const std::size_t length = listEnding(tail); length > 0 || !shared || tail.size() < 2) {
    return join(tail.size(), length);
  }
  // Or they do but for the earlier window's last, half-heard id.
  const std::size_t length = listEnding(tail.first(tail.size() - 1));
  if (length > 0 && offExpected(length + 1) < offExpected(0)) return join(tail.size() - 1, length);
  return join(tail.size(), 0);
}

}  // namespace corvane::TokenStreamMerging
