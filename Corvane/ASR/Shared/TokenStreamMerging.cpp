#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace corvane::TokenStreamMerging {

SharedStretch sharedStretch(std::size_t earlierTokens, int64_t earlierSamples, std::size_t laterTokens,
                            int64_t laterSamples, int64_t sharedSamples) {
  const double shared = static_cast<double>(std::max<int64_t>(0, sharedSamples));
  const auto inStretch = [shared](std::size_t tokens, int64_t samples) {
    return samples > 0 ? static_cast<double>(tokens) * std::min(1.0, shared / static_cast<double>(samples)) : 0.0;
  };
  // Silence dilutes a window's rate, so the faster window speaks for the stretch.
  return {std::max(inStretch(earlierTokens, earlierSamples), inStretch(laterTokens, laterSamples))};
}

namespace {

// The longest run of ids found in both `tail` and `head` (the first found of equally long
// ones, walking the tail outside and the head inside) when it holds at least `minMatch`
// ids and `counts` says so: the position in `head` just after it.
template <class Counts>
std::optional<std::size_t> longestCommonRun(std::span<const int> tail, std::span<const int> head, int minMatch,
                                            Counts counts) {
  std::size_t bestLength = 0, bestEnd = 0;
  std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
  for (std::size_t i = 1; i <= tail.size(); ++i) {
    for (std::size_t j = 1; j <= head.size(); ++j) {
      current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
      if (current[j] > bestLength && counts(head.subspan(j - current[j], current[j]))) {
        bestLength = current[j];
        bestEnd = j;
      }
    }
    std::swap(previous, current);
  }
  if (bestLength < static_cast<std::size_t>(std::max(1, minMatch))) return std::nullopt;
  return bestEnd;
}

// Ids that line up wherever they are shifted by one or two places, one id said over and
// over or two in turn, say nothing of where two windows meet; nor does one other id at
// either end of them (a word cut by a window's edge may stand there in both windows).
bool repeatsEveryOneOrTwo(std::span<const int> ids) {
  const auto every = [ids](std::size_t period) {
    return std::equal(ids.begin() + static_cast<std::ptrdiff_t>(period), ids.end(), ids.begin());
  };
  return ids.size() < 2 || every(1) || (ids.size() > 2 && every(2));
}

bool isRepetitive(std::span<const int> run) {
  if (repeatsEveryOneOrTwo(run)) return true;
  return repeatsEveryOneOrTwo(run.first(run.size() - 1)) || repeatsEveryOneOrTwo(run.last(run.size() - 1));
}

// A way two windows' ids can meet: the later window's first id lies where the earlier
// window's `shared`-th id from the end does, and the `agreeing` ids the two then hold in
// the same place are the same, all of them or all but the earlier window's last one, a
// word its end cut.
struct Meeting {
  std::size_t shared = 0;
  std::size_t agreeing = 0;
};

std::optional<Meeting> meetingAt(std::span<const int> tail, std::span<const int> head, std::size_t shared) {
  const std::span<const int> earlier = tail.last(shared);
  const std::size_t compared = std::min(shared, head.size());
  std::size_t agreeing = 0;
  while (agreeing < compared && earlier[agreeing] == head[agreeing]) ++agreeing;
  if (agreeing > 0 && (agreeing == compared || agreeing + 1 == shared)) return Meeting{shared, agreeing};
  return std::nullopt;
}

}  // namespace

std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch, const std::optional<SharedStretch>& stretch) {
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  const std::size_t width = static_cast<std::size_t>(std::max(0, windowTokens));
  const std::span<const int> tail = std::span<const int>(prefix).last(std::min(prefix.size(), width));
  const std::span<const int> head = std::span<const int>(suffix).first(std::min(suffix.size(), width));
  const auto appendAfter = [&](std::size_t headEnd) {
    std::vector<int> merged = prefix;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(headEnd), suffix.end());
    return merged;
  };
  if (!stretch) {
    return appendAfter(longestCommonRun(tail, head, minMatch, [](std::span<const int>) { return true; }).value_or(0));
  }

  std::vector<Meeting> meetings;
  for (std::size_t shared = 1; shared <= tail.size(); ++shared)
    if (const auto meeting = meetingAt(tail, head, shared)) meetings.push_back(*meeting);
  const auto join = [&](std::optional<Meeting> meeting) {
    if (!meeting) return appendAfter(0);
    // Within the shared stretch the later window's ids count: they hold the word the
    // earlier window's end cut whole.
    if (meeting->shared > suffix.size()) return prefix;
    std::vector<int> merged(prefix.begin(), prefix.end() - static_cast<std::ptrdiff_t>(meeting->shared));
    merged.insert(merged.end(), suffix.begin(), suffix.end());
    return merged;
  };
  if (meetings.empty()) {
    // The windows heard the stretch differently at its edges: a run of ids both heard,
    // if it proves where they meet.
    return appendAfter(longestCommonRun(tail, head, minMatch, [](std::span<const int> run) {
                         return !isRepetitive(run);
                       }).value_or(0));
  }
  const Meeting& best = *std::max_element(meetings.begin(), meetings.end(),
                                          [](const Meeting& a, const Meeting& b) { return a.agreeing < b.agreeing; });
  if (!isRepetitive(head.first(best.agreeing))) return join(best);

  // Repeated ids line up in many places: the pace of speech says how many the stretch holds.
  std::optional<Meeting> nearest;
  double nearestOff = stretch->expectedTokens;  // meeting nowhere: nothing shared
  for (const Meeting& meeting : meetings) {
    const double off = std::abs(static_cast<double>(meeting.shared) - stretch->expectedTokens);
    if (off <= nearestOff) {
      nearest = meeting;
      nearestOff = off;
    }
  }
  return join(nearest);
}

}  // namespace corvane::TokenStreamMerging
