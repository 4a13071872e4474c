#include "Corvane/tests/support/WindowFloorJoin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/dsp/VectorOps.hpp"

namespace corvane::testing {

namespace {

constexpr int64_t frameSamples = 320;
// −100 dBFS: digital silence is no quieter than this.
constexpr float silentMeanSquare = 1e-10f;
// −70 dBFS: a window whose loudest frame is quieter holds no sound worth the name.
constexpr float quietestLoudest = 1e-7f;
constexpr double floorPercentile = 0.1;
// How far, in decibels, from the floor to the loudest frame a frame must stand.
constexpr double soundingFraction = 0.3;

// How many of the ids joined so far the earlier window gave, and how many ids of each
// window the shared stretch is expected to hold.
struct SharedStretch {
  std::size_t earlierWindowTokens = 0;
  double earlierExpected = 0;
  double laterExpected = 0;
};

// What an id matched, substituted, inserted or left out weighs in an alignment; at the
// two edges a window cut (the earlier window's last id, the later window's first) a
// fragment is to be expected and weighs less.
constexpr double matchWeight = 1;
constexpr double editWeight = 1;
constexpr double edgeEditWeight = 0.25;
// What each id a window puts in the stretch beyond what it may hold weighs, for each of
// the two windows. A count may stray freely from the expected one by a factor of two
// (speech is faster or slower in places than a window's average) and by 0.4 of an id (a
// word a window's edge cut); a silent stretch thus holds no id.
constexpr double strayWeight = 1;
constexpr double freeFactor = 2;
constexpr double freeStray = 0.4;
constexpr double tie = 1e-9;

double strayBeyondFree(std::size_t count, double expected) {
  const double ids = static_cast<double>(count);
  return std::max({0.0, ids - (expected * freeFactor + freeStray), (expected / freeFactor - freeStray) - ids});
}

// The shortest p for which ids[k] = ids[k − p] all through: the length less the longest
// border (a prefix that is also a suffix), by the prefix function.
std::size_t shortestPeriod(std::span<const int> ids) {
  if (ids.empty()) return 0;
  std::vector<std::size_t> border(ids.size(), 0);
  for (std::size_t k = 1; k < ids.size(); ++k) {
    std::size_t length = border[k - 1];
    while (length > 0 && ids[k] != ids[length]) length = border[length - 1];
    border[k] = length + (ids[k] == ids[length] ? 1 : 0);
  }
  return ids.size() - border.back();
}

// One step of an alignment of the earlier window's last ids (rows) with the later
// window's first ones (columns).
enum class Step : uint8_t { start, both, earlierOnly, laterOnly };

// A way the earlier window's last ids (`tail`) can line up with the later window's first
// ones (`head`), ending with the tail's last id: how many ids of each it holds, the ids it
// matched in order, and where the windows are joined: at the matched pair nearest its
// middle (its position in the tail and in the head).
struct Meeting {
  std::size_t earlierIds = 0, laterIds = 0;
  std::vector<int> matched;
  std::size_t joinEarlier = 0, joinLater = 0;
  // It leaves out the earlier window's last id though the later window's next id is the
  // same, or the later window's first id though the earlier window's id just before is:
  // the meeting without it, in disguise.
  bool leavesOutAnIdBothHeard = false;
};

// The best alignments of every suffix of `tail` with every prefix of `head`: score(i, j)
// weighs the best one that has used the first i ids of the tail (from wherever it
// started) and the first j of the head.
class Alignments {
 public:
  Alignments(std::span<const int> tail, std::span<const int> head)
      : tail_(tail),
        head_(head),
        columns_(head.size() + 1),
        scores_((tail.size() + 1) * columns_, 0.0),
        steps_(scores_.size(), Step::start) {
    const std::size_t rows = tail.size();
    for (std::size_t i = 0; i <= rows; ++i) {
      for (std::size_t j = 1; j <= head.size(); ++j) {
        // Of equally good steps, pairing the two windows' ids is preferred.
        double best = score(i, j - 1) - (j == 1 ? edgeEditWeight : editWeight);
        Step step = Step::laterOnly;
        if (i > 0) {
          const double earlierOnly = score(i - 1, j) - (i == rows ? edgeEditWeight : editWeight);
          if (earlierOnly > best) {
            best = earlierOnly;
            step = Step::earlierOnly;
          }
          const bool edge = i == rows || j == 1;
          const double both = score(i - 1, j - 1) + (tail[i - 1] == head[j - 1] ? matchWeight
                                                     : edge                     ? -edgeEditWeight
                                                                                : -editWeight);
          if (both >= best) {
            best = both;
            step = Step::both;
          }
        }
        scores_[i * columns_ + j] = best;
        steps_[i * columns_ + j] = step;
      }
    }
  }

  // The score of the best meeting that holds the first `laterIds` of the head.
  double score(std::size_t laterIds) const { return score(tail_.size(), laterIds); }

  Meeting trace(std::size_t laterIds) const {
    struct Node {
      std::size_t i, j;  // before the step
      Step step;
    };
    std::vector<Node> path;
    std::size_t i = tail_.size(), j = laterIds;
    while (j > 0) {
      const Step step = steps_[i * columns_ + j];
      if (step == Step::both || step == Step::earlierOnly) --i;
      if (step == Step::both || step == Step::laterOnly) --j;
      path.push_back({i, j, step});
    }
    std::reverse(path.begin(), path.end());

    Meeting meeting;
    meeting.earlierIds = tail_.size() - i;
    meeting.laterIds = laterIds;
    const Node &first = path.front(), &last = path.back();
    meeting.leavesOutAnIdBothHeard =
        (last.step == Step::earlierOnly && laterIds < head_.size() && head_[laterIds] == tail_.back()) ||
        (first.step == Step::laterOnly && first.i > 0 && tail_[first.i - 1] == head_.front());
    const double middle = static_cast<double>(path.size() - 1) / 2;
    double nearest = static_cast<double>(path.size());
    for (std::size_t k = 0; k < path.size(); ++k) {
      if (path[k].step != Step::both || tail_[path[k].i] != head_[path[k].j]) continue;
      meeting.matched.push_back(tail_[path[k].i]);
      if (const double off = std::abs(static_cast<double>(k) - middle); off < nearest) {
        nearest = off;
        meeting.joinEarlier = path[k].i;
        meeting.joinLater = path[k].j;
      }
    }
    return meeting;
  }

 private:
  double score(std::size_t i, std::size_t j) const { return scores_[i * columns_ + j]; }

  std::span<const int> tail_, head_;
  std::size_t columns_;
  std::vector<double> scores_;
  std::vector<Step> steps_;
};

// How many of a meeting's matched ids tell where the windows meet. Ids that recur in a
// fixed order line up again wherever the alignment is shifted by their period: a pair of
// consecutive ids (the first with nothing before it) counts once however often it
// recurs, and ids that repeat a period of p ids count p at most. Where the earlier
// window's ids before the meeting go on in the same way, and the period is one id or two
// (one word said over and over, or two in turn), the ids tell nothing beyond one.
std::size_t tellingIds(std::span<const int> tail, const Meeting& meeting) {
  const std::vector<int>& matched = meeting.matched;
  const std::size_t start = tail.size() - meeting.earlierIds;
  std::vector<int> around(tail.begin() + static_cast<std::ptrdiff_t>(start - std::min(start, matched.size())),
                          tail.begin() + static_cast<std::ptrdiff_t>(start));
  around.insert(around.end(), matched.begin(), matched.end());
  const std::size_t periodAround = shortestPeriod(around);
  if (periodAround <= 2 && periodAround < around.size()) return 1;

  std::vector<std::pair<int, int>> pairs;
  for (std::size_t k = 0; k < matched.size(); ++k)
    pairs.emplace_back(k == 0 ? std::numeric_limits<int>::min() : matched[k - 1], matched[k]);
  std::sort(pairs.begin(), pairs.end());
  const auto distinct = static_cast<std::size_t>(std::unique(pairs.begin(), pairs.end()) - pairs.begin());
  const std::size_t period = shortestPeriod(matched);
  return period < matched.size() ? std::min(distinct, period) : distinct;
}

// Keeps the first `kept` of `joined` and appends `later` from its `from`-th id on.
void joinAt(std::vector<int>& joined, std::size_t kept, const std::vector<int>& later, std::size_t from) {
  joined.resize(kept);
  joined.insert(joined.end(), later.begin() + static_cast<std::ptrdiff_t>(from), later.end());
}

void joinWithin(std::vector<int>& joined, const std::vector<int>& later, const SharedStretch& stretch) {
  // A meeting weighs at most the ids it matches, no more than it holds of either window,
  // less one for each id of a window beyond what that window may hold: one that holds
  // more ids of either window than both may hold together weighs less than nothing.
  const auto reach = static_cast<std::size_t>(
      std::floor((stretch.earlierExpected + stretch.laterExpected) * freeFactor + 2 * freeStray));
  const std::span<const int> tail =
      std::span<const int>(joined).last(std::min({joined.size(), stretch.earlierWindowTokens, reach}));
  const std::span<const int> head = std::span<const int>(later).first(std::min(later.size(), reach));
  if (tail.empty() || head.empty()) return joinAt(joined, joined.size(), later, 0);
  const auto stray = [&](const Meeting& meeting) {
    return strayWeight * (strayBeyondFree(meeting.earlierIds, stretch.earlierExpected) +
                          strayBeyondFree(meeting.laterIds, stretch.laterExpected));
  };
  const auto offExpected = [&](const Meeting& meeting) {
    return std::abs(static_cast<double>(meeting.earlierIds) - stretch.earlierExpected) +
           std::abs(static_cast<double>(meeting.laterIds) - stretch.laterExpected);
  };

  // Where no ids line up, the windows are joined where the middle of the stretch is
  // expected to lie among their ids: the earlier window's ids in its second half and the
  // later window's in its first half give way (none in a silent stretch).
  std::size_t joinPrefix =
      joined.size() - std::min(tail.size(), static_cast<std::size_t>(std::floor(stretch.earlierExpected / 2 + 0.5)));
  std::size_t joinSuffix = std::min(head.size(), static_cast<std::size_t>(std::floor(stretch.laterExpected / 2)));
  double bestWeight = 0, bestOff = 0;

  const Alignments alignments(tail, head);
  // What the best meeting holding each count of the head's ids can weigh at most: its
  // score (ids that tell nothing only lower it) less the stray of that count.
  std::vector<std::pair<double, std::size_t>> bounds;
  for (std::size_t laterIds = 1; laterIds <= head.size(); ++laterIds)
    bounds.emplace_back(alignments.score(laterIds) - strayWeight * strayBeyondFree(laterIds, stretch.laterExpected),
                        laterIds);
  std::sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [bound, laterIds] : bounds) {
    if (bound < bestWeight - tie) break;
    const Meeting meeting = alignments.trace(laterIds);
    if (meeting.matched.empty() || meeting.leavesOutAnIdBothHeard) continue;
    const double untelling = static_cast<double>(meeting.matched.size() - tellingIds(tail, meeting));
    const double weight = alignments.score(laterIds) - untelling * matchWeight - stray(meeting);
    const double off = offExpected(meeting);
    if (weight > bestWeight + tie || (weight > bestWeight - tie && off < bestOff)) {
      bestWeight = weight;
      bestOff = off;
      joinPrefix = joined.size() - tail.size() + meeting.joinEarlier;
      joinSuffix = meeting.joinLater;
    }
  }
  joinAt(joined, joinPrefix, later, joinSuffix);
}

}  // namespace

WindowFloorJoin::WindowFloorJoin(std::span<const float> samples) {
  meanSquares_.reserve((samples.size() + frameSamples - 1) / frameSamples);
  for (std::size_t start = 0; start < samples.size(); start += frameSamples) {
    const std::size_t count = std::min<std::size_t>(frameSamples, samples.size() - start);
    meanSquares_.push_back(platform::dsp::sumOfSquares(samples.data() + start, count) / static_cast<float>(count));
  }
}

WindowFloorJoin::Sounding WindowFloorJoin::soundingSamples(SampleWindow window, SampleWindow part) const {
  // The frames that `stretch` touches: the first one's index and the frames.
  const auto frames = [this](SampleWindow stretch) {
    const auto total = static_cast<int64_t>(meanSquares_.size());
    const int64_t first = std::clamp<int64_t>(stretch.start / frameSamples, 0, total);
    const int64_t end = std::clamp<int64_t>((stretch.end + frameSamples - 1) / frameSamples, first, total);
    return std::pair(first, std::span<const float>(meanSquares_)
                                .subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)));
  };
  const std::span<const float> windowFrames = frames(window).second;
  if (windowFrames.empty() || window.length() <= 0) return {};
  std::vector<float> judged(windowFrames.begin(), windowFrames.end());
  const float loudest = *std::max_element(judged.begin(), judged.end());
  if (loudest < quietestLoudest) return {};
  const auto floorAt =
      judged.begin() + static_cast<std::ptrdiff_t>(floorPercentile * static_cast<double>(judged.size()));
  std::nth_element(judged.begin(), floorAt, judged.end());
  const double floor = std::max(*floorAt, silentMeanSquare);
  // The fraction of the way in decibels is a weighted geometric mean of the energies; in
  // a window of even loudness every frame is at it, and sounds.
  const auto threshold =
      static_cast<float>(std::pow(floor, 1 - soundingFraction) * std::pow(loudest, soundingFraction));
  const auto countIn = [&](SampleWindow stretch) {
    int64_t sounding = 0;
    if (stretch.length() <= 0) return sounding;
    const auto [first, stretchFrames] = frames(stretch);
    for (std::size_t k = 0; k < stretchFrames.size(); ++k) {
      if (stretchFrames[k] < threshold) continue;
      const int64_t frameStart = (first + static_cast<int64_t>(k)) * frameSamples;
      sounding += std::min(stretch.end, frameStart + frameSamples) - std::max(stretch.start, frameStart);
    }
    return sounding;
  };
  return {countIn(window), countIn(part)};
}

void WindowFloorJoin::mergeUntimed(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens,
                                   const std::vector<int>& later, SampleWindow second) const {
  const SampleWindow shared{second.start, std::min(first.end, second.end)};
  const auto expectedIn = [&](std::size_t tokens, SampleWindow window) {
    const auto sounding = soundingSamples(window, shared);
    if (sounding.inWindow == 0) return 0.0;
    return static_cast<double>(tokens) * static_cast<double>(sounding.inPart) / static_cast<double>(sounding.inWindow);
  };
  joinWithin(joined, later, {firstTokens, expectedIn(firstTokens, first), expectedIn(later.size(), second)});
}

void WindowFloorJoin::joinOverStretch(std::vector<int>& joined, const std::vector<int>& later,
                                      std::size_t earlierWindowTokens, double earlierExpected, double laterExpected) {
  joinWithin(joined, later, {earlierWindowTokens, earlierExpected, laterExpected});
}

}  // namespace corvane::testing
