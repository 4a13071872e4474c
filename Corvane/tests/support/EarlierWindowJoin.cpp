/*
 * Joins the token ids of two overlapping windows by comparing at most the last 32 ids of the
 * prefix with the first 32 of the suffix. Each possible overlap length is tried first, and the one
 * with most ids agreeing decides unless those ids merely repeat. In that case the overlap nearest
 * the count expected from the token rates is taken, and when no overlap length fits at all, a
 * common run inside the two stretches is looked for. Nothing is kept between calls.
 */
#include "Corvane/tests/support/EarlierWindowJoin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane::testing::EarlierWindowJoin {

namespace {

constexpr int earlierWindowTokens = 32;
constexpr int earlierMinMatch = 4;

// How many ids the shared stretch holds by each window's own rate: the larger count.
double expectedSharedTokens(std::size_t earlierTokens, int64_t earlierSamples, std::size_t laterTokens,
                            int64_t laterSamples, int64_t sharedSamples) {
  // Windows with a gap between them give a negative overlap, which counts as none.
  const double shared = static_cast<double>(std::max<int64_t>(0, sharedSamples));
  const auto inStretch = [shared](std::size_t tokens, int64_t samples) {
    // 50 ids in 240000 samples with 48000 shared give 50 × 0.2 = 10. The cap at 1 keeps the
    // estimate within the window's own count, and an empty window gives 0 instead of a division by
    // zero.
    return samples > 0 ? static_cast<double>(tokens) * std::min(1.0, shared / static_cast<double>(samples)) : 0.0;
  };
  return std::max(inStretch(earlierTokens, earlierSamples), inStretch(laterTokens, laterSamples));
}

// The longest run of ids found in both `tail` and `head` (the first found of equally long
// ones) of at least `minMatch` ids that `counts` accepts: the position in `head` just
// after it.
template <class Counts>
std::optional<std::size_t> longestAcceptedRun(std::span<const int> tail, std::span<const int> head, int minMatch,
                                              Counts counts) {
  std::size_t bestLength = 0, bestEnd = 0;
  std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
  for (std::size_t i = 1; i <= tail.size(); ++i) {
    for (std::size_t j = 1; j <= head.size(); ++j) {
      // A run ending at both positions extends the one ending a step earlier in both lists, which
      // is why the previous row is kept and column 0 stays 0.
      current[j] = tail[i - 1] == head[j - 1] ? previous[j - 1] + 1 : 0;
      // A rejected run leaves `bestLength` alone, so a shorter accepted run still stands.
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

// Compares the ids with themselves shifted by one or two places: 5 6 5 6 passes at a shift of two.
// A bare pair skips that second test, since it would pass trivially.
bool repeatsEveryOneOrTwo(std::span<const int> ids) {
  const auto every = [ids](std::size_t period) {
    return std::equal(ids.begin() + static_cast<std::ptrdiff_t>(period), ids.end(), ids.begin());
  };
  return ids.size() < 2 || every(1) || (ids.size() > 2 && every(2));
}

// One stray id at either end is forgiven, so 7 5 5 5 is repetitive. Any run of one or two ids is
// too, because dropping an id leaves at most one.
bool isRepetitive(std::span<const int> run) {
  if (repeatsEveryOneOrTwo(run)) return true;
  return repeatsEveryOneOrTwo(run.first(run.size() - 1)) || repeatsEveryOneOrTwo(run.last(run.size() - 1));
}

// The later window's first id lies where the earlier window's `shared`-th id from the end
// does, and the `agreeing` ids there are the same (all, or all but the earlier window's
// last one).
struct EarlierMeeting {
  std::size_t shared = 0;
  std::size_t agreeing = 0;
};

std::optional<EarlierMeeting> meetingAt(std::span<const int> tail, std::span<const int> head, std::size_t shared) {
  const std::span<const int> earlier = tail.last(shared);
  const std::size_t compared = std::min(shared, head.size());
  std::size_t agreeing = 0;
  while (agreeing < compared && earlier[agreeing] == head[agreeing]) ++agreeing;
  // With a tail ending 5 6 9 and a head 5 6 7 8, three shared ids agree in two, and only the
  // earlier window's last id differs, so this is a meeting.
  if (agreeing > 0 && (agreeing == compared || agreeing + 1 == shared)) return EarlierMeeting{shared, agreeing};
  return std::nullopt;
}

}  // namespace

std::vector<int> mergeUntimed(const std::vector<int>& prefix, SampleWindow first, std::size_t firstTokens,
                              const std::vector<int>& suffix, SampleWindow second) {
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  // The rate uses `firstTokens`, not the prefix's size, because the prefix may also hold ids of
  // windows before `first`.
  const double expectedTokens =
      expectedSharedTokens(firstTokens, first.length(), suffix.size(), second.length(), first.end - second.start);
  const std::size_t width = earlierWindowTokens;
  const std::span<const int> tail = std::span<const int>(prefix).last(std::min(prefix.size(), width));
  const std::span<const int> head = std::span<const int>(suffix).first(std::min(suffix.size(), width));
  const auto appendAfter = [&](std::size_t headEnd) {
    std::vector<int> merged = prefix;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(headEnd), suffix.end());
    return merged;
  };

  std::vector<EarlierMeeting> meetings;
  for (std::size_t shared = 1; shared <= tail.size(); ++shared)
    if (const auto meeting = meetingAt(tail, head, shared)) meetings.push_back(*meeting);
  const auto join = [&](std::optional<EarlierMeeting> meeting) {
    if (!meeting) return appendAfter(0);
    // Here the whole suffix matched ids the prefix already has, so cutting and appending would
    // lose the prefix's last ids.
    if (meeting->shared > suffix.size()) return prefix;
    // The later window's ids replace the shared ones: 4 5 6 9 and 5 6 7 8 sharing three become 4 5
    // 6 7 8.
    std::vector<int> merged(prefix.begin(), prefix.end() - static_cast<std::ptrdiff_t>(meeting->shared));
    merged.insert(merged.end(), suffix.begin(), suffix.end());
    return merged;
  };
  if (meetings.empty()) {
    return appendAfter(longestAcceptedRun(tail, head, earlierMinMatch, [](std::span<const int> run) {
                         return !isRepetitive(run);
                       }).value_or(0));
  }
  const EarlierMeeting& best =
      *std::max_element(meetings.begin(), meetings.end(),
                        [](const EarlierMeeting& a, const EarlierMeeting& b) { return a.agreeing < b.agreeing; });
  if (!isRepetitive(head.first(best.agreeing))) return join(best);

  std::optional<EarlierMeeting> nearest;
  // The starting distance is that of sharing nothing. With 0.4 ids expected, one shared id is 0.6
  // off and loses, so the suffix is appended whole.
  double nearestOff = expectedTokens;
  for (const EarlierMeeting& meeting : meetings) {
    const double off = std::abs(static_cast<double>(meeting.shared) - expectedTokens);
    // Meetings come in rising order of `shared`, so a tie goes to the larger overlap: with 2.5
    // expected, 3 beats 2.
    if (off <= nearestOff) {
      nearest = meeting;
      nearestOff = off;
    }
  }
  return join(nearest);
}

}  // namespace corvane::testing::EarlierWindowJoin
