#include "Corvane/tests/support/SecondFloorJoin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/dsp/VectorOps.hpp"

namespace corvane::testing {

// Its own names, apart from those of the other references built beside it.
namespace secondFloor {
namespace {

using TokenStreamMerging::SharedStretch;

// The sound measure: a 20 ms frame sounds where it stands out from the floor around it,
// the quietest fifth of each second's frames (for what varies about a frame's mean, the
// lowest of those within two seconds either side; for the mean, the middle of them,
// scaled), by 4 dB in what varies or by 12 dB in the mean, but for a frame that stands
// out alone.
constexpr int64_t frameSamples = 320;
constexpr float quietestPower = 1e-13f;
constexpr std::size_t floorBlockFrames = 50;
constexpr std::size_t floorReachBlocks = 2;
constexpr double floorQuantile = 0.2;
constexpr float meanFloorScale = 1 / 0.0642f;
constexpr float varyingMargin = 2.5f;
constexpr float meanMargin = 16.0f;
// How far from a shared stretch's edges a word they cut may sound: 0.3 s.
constexpr int64_t silenceMarginSamples = 4800;

std::vector<float> floorsAround(const std::vector<float>& powers, bool middle) {
  const std::size_t blocks = (powers.size() + floorBlockFrames - 1) / floorBlockFrames;
  std::vector<float> quietest(blocks), block;
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto from = powers.begin() + static_cast<std::ptrdiff_t>(b * floorBlockFrames);
    block.assign(from,
                 from + static_cast<std::ptrdiff_t>(std::min(floorBlockFrames, powers.size() - b * floorBlockFrames)));
    const auto at = block.begin() + static_cast<std::ptrdiff_t>(floorQuantile * static_cast<double>(block.size()));
    std::nth_element(block.begin(), at, block.end());
    quietest[b] = *at;
  }
  std::vector<float> floors(powers.size()), near;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b - std::min(b, floorReachBlocks), last = std::min(blocks - 1, b + floorReachBlocks);
    near.assign(quietest.begin() + static_cast<std::ptrdiff_t>(first),
                quietest.begin() + static_cast<std::ptrdiff_t>(last + 1));
    const auto at = middle ? near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2) : near.begin();
    std::nth_element(near.begin(), at, near.end());
    std::fill(floors.begin() + static_cast<std::ptrdiff_t>(b * floorBlockFrames),
              floors.begin() + static_cast<std::ptrdiff_t>(std::min(powers.size(), (b + 1) * floorBlockFrames)), *at);
  }
  return floors;
}

// What an id matched, substituted, inserted or left out weighs in an alignment; at the
// two edges a window cut (the earlier window's last id, the later window's first) a
// fragment is to be expected and weighs less, unless the sound says no word runs across
// the cut.
constexpr double matchWeight = 1;
constexpr double editWeight = 1;
constexpr double edgeEditWeight = 0.25;
// An id that makes up one in this many of the ids compared, or fewer, tells all one id
// can; a commoner one tells less (with few words said, such as a quiet talker heard as a
// handful of short words, ids line up by chance).
constexpr double rareIdShare = 8;

// How the sound of the stretch weighs against a meeting, window by window.
// - A stretch that is silent away from its edges holds no word: each id a window puts in
//   it beyond twice the count its sound expects and 0.4 of an id (a word a window's edge
//   cut) weighs one, however alike the words just before and after the silence.
// - Otherwise the sound only leans: the count it expects for each window (its ids spread
//   over its sounding samples) is compared with the meeting's as the log of their ratio,
//   each plus one, beyond a factor of two. A sound that is not speech (a cough, a door,
//   music) counts as speech does, in the stretch or elsewhere in a window, so that count
//   may be far off either way, and for a meeting whose ids line up all through the
//   stretch (but for its cut edges) the sound's weight is capped: it turns down only a
//   meeting the ids hardly tell. Fewer ids than expected weigh more (the same words said
//   just before and after a cough line up as well as words said during it, and turning a
//   meeting down only keeps words twice) than more ids than expected (a cough elsewhere
//   in a window lowers what the stretch is expected to hold). A meeting that has the
//   windows hear the stretch differently must agree with the sound: its weight is
//   neither capped nor free within a factor.
constexpr double silentStrayWeight = 1;
constexpr double freeFactor = 2;
constexpr double freeStray = 0.4;
constexpr double fewerWeight = 3, fewerCap = 3;
constexpr double moreWeight = 2, moreCap = 1.5;

// However few ids the sound expects, the alignment looks as far as the plain merge does.
constexpr std::size_t shortestReach = 32;
// Meetings that weigh within a fragment at a cut edge of the best are told apart by the
// sound: by how far their counts lie from the expected ones, less two ids for each one of
// weight.
constexpr double closeWeights = 0.3;
constexpr double idsPerWeight = 2;
constexpr double tie = 1e-9;

double strayBeyondFree(std::size_t count, double expected) {
  return std::max(0.0, static_cast<double>(count) - (expected * freeFactor + freeStray));
}

// How far `count` lies below (negative) or above the `expected` count beyond a factor of
// `free`, as the log of the ratio of each plus one.
double countsApart(std::size_t count, double expected, double free) {
  const double ratio = std::log((static_cast<double>(count) + 1) / (expected + 1));
  return ratio > 0 ? std::max(0.0, ratio - std::log(free)) : std::min(0.0, ratio + std::log(free));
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
  // Where each matched id lies in the earlier window's last ids and in the later window's
  // first ones.
  std::vector<std::size_t> matchedInTail, matchedInHead;
  std::size_t joinEarlier = 0, joinLater = 0;
  // It leaves out the earlier window's last id though the later window's next id is the
  // same, or the later window's first id though the earlier window's id just before is:
  // the meeting without it, in disguise.
  bool leavesOutAnIdBothHeard = false;
  // It has the two windows hear an id differently, or one hear an id the other did not,
  // away from the cut edges.
  bool editsInside = false;
};

// The best alignments of every suffix of `tail` with every prefix of `head`: score(i, j)
// weighs the best one that has used the first i ids of the tail (from wherever it
// started) and the first j of the head.
class Alignments {
 public:
  // `earlierEdge` and `laterEdge`: what an edit weighs at the earlier window's last id and
  // at the later window's first.
  Alignments(std::span<const int> tail, std::span<const int> head, double earlierEdge, double laterEdge)
      : tail_(tail),
        head_(head),
        columns_(head.size() + 1),
        scores_((tail.size() + 1) * columns_, 0.0),
        steps_(scores_.size(), Step::start) {
    const std::size_t rows = tail.size();
    for (std::size_t i = 0; i <= rows; ++i) {
      for (std::size_t j = 1; j <= head.size(); ++j) {
        // Of equally good steps, pairing the two windows' ids is preferred.
        double best = score(i, j - 1) - (j == 1 ? laterEdge : editWeight);
        Step step = Step::laterOnly;
        if (i > 0) {
          const double earlierOnly = score(i - 1, j) - (i == rows ? earlierEdge : editWeight);
          if (earlierOnly > best) {
            best = earlierOnly;
            step = Step::earlierOnly;
          }
          const double substitution = std::min({i == rows ? earlierEdge : editWeight, j == 1 ? laterEdge : editWeight});
          const double both = score(i - 1, j - 1) + (tail[i - 1] == head[j - 1] ? matchWeight : -substitution);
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
      const Node& node = path[k];
      const bool matches = node.step == Step::both && tail_[node.i] == head_[node.j];
      const bool atEdge = (node.step != Step::laterOnly && node.i + 1 == tail_.size()) ||
                          (node.step != Step::earlierOnly && node.j == 0);
      meeting.editsInside = meeting.editsInside || (!matches && !atEdge);
      if (!matches) continue;
      meeting.matched.push_back(tail_[node.i]);
      meeting.matchedInTail.push_back(node.i);
      meeting.matchedInHead.push_back(node.j);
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

// Whether `ids` are one id said over and over or two in turn, at least once more than
// their period.
bool repeatsEveryOneOrTwo(std::span<const int> ids) {
  const std::size_t period = shortestPeriod(ids);
  return period <= 2 && period < ids.size();
}

// How many of a meeting's matched ids tell where the windows meet, judged run by run (a
// run: matched ids with no edit between them). Ids that recur in a fixed order line up
// again wherever the alignment is shifted by their period: a pair of consecutive ids
// (the first of a run with nothing before it) counts once however often it recurs, and a
// run that repeats a period of p ids counts p at most. A run of one id said over and
// over, or two in turn, tells nothing beyond one where it goes on beyond itself: in the
// earlier window's ids just before it, or in the later window's just after it; so too
// where it would but for its last id, which the earlier window's end may have cut (when
// four or more ids are left).
std::size_t tellingIds(std::span<const int> tail, std::span<const int> head, const Meeting& meeting) {
  const std::vector<int>& matched = meeting.matched;
  std::vector<std::pair<int, int>> pairs;
  std::size_t telling = 0;
  for (std::size_t first = 0, end = 0; first < matched.size(); first = end) {
    end = first + 1;
    while (end < matched.size() && meeting.matchedInTail[end] == meeting.matchedInTail[end - 1] + 1 &&
           meeting.matchedInHead[end] == meeting.matchedInHead[end - 1] + 1)
      ++end;
    const std::span<const int> run = std::span<const int>(matched).subspan(first, end - first);
    const std::size_t start = meeting.matchedInTail[first], after = meeting.matchedInHead[end - 1] + 1;
    for (std::size_t k = 0; k < run.size(); ++k)
      pairs.emplace_back(k == 0 ? std::numeric_limits<int>::min() : run[k - 1], run[k]);

    std::vector<int> around(tail.begin() + static_cast<std::ptrdiff_t>(start - std::min(start, run.size())),
                            tail.begin() + static_cast<std::ptrdiff_t>(start));
    around.insert(around.end(), run.begin(), run.end());
    const std::span<const int> aroundIds(around);
    const std::size_t period = shortestPeriod(run);
    const bool goesOn = repeatsEveryOneOrTwo(run) && ((start > 0 && tail[start - 1] == run[period - 1]) ||
                                                      (after < head.size() && head[after] == run[run.size() - period]));
    if (goesOn || repeatsEveryOneOrTwo(aroundIds) ||
        (run.size() > 4 && repeatsEveryOneOrTwo(aroundIds.first(around.size() - 1)))) {
      telling += 1;
      continue;
    }
    std::vector<std::pair<int, int>> runPairs(pairs.end() - static_cast<std::ptrdiff_t>(run.size()), pairs.end());
    std::sort(runPairs.begin(), runPairs.end());
    const auto distinct = static_cast<std::size_t>(std::unique(runPairs.begin(), runPairs.end()) - runPairs.begin());
    telling += period < run.size() ? std::min(distinct, period) : distinct;
  }
  std::sort(pairs.begin(), pairs.end());
  telling = std::min(telling, static_cast<std::size_t>(std::unique(pairs.begin(), pairs.end()) - pairs.begin()));
  // Either window's ids in the meeting, matched or not, that are one id over and over or
  // two in turn line up as well shifted by their period: they tell that period at most,
  // and one where they go on beyond the meeting (before it in the earlier window, after it
  // in the later).
  const auto sideCap = [](std::span<const int> side, bool goesOn) {
    const std::size_t period = shortestPeriod(side);
    return repeatsEveryOneOrTwo(side) ? (goesOn ? 1 : period) : side.size();
  };
  const std::span<const int> earlierSide = tail.last(meeting.earlierIds), laterSide = head.first(meeting.laterIds);
  const std::size_t start = tail.size() - meeting.earlierIds;
  const std::size_t earlierPeriod = shortestPeriod(earlierSide), laterPeriod = shortestPeriod(laterSide);
  return std::min({telling, sideCap(earlierSide, start > 0 && tail[start - 1] == earlierSide[earlierPeriod - 1]),
                   sideCap(laterSide, meeting.laterIds < head.size() &&
                                          head[meeting.laterIds] == laterSide[laterSide.size() - laterPeriod])});
}

// What the sound of the stretch weighs against `meeting` (see the weights above).
double soundAgainst(const Meeting& meeting, const SharedStretch& stretch) {
  if (stretch.silent)
    return silentStrayWeight * (strayBeyondFree(meeting.earlierIds, stretch.earlierExpected) +
                                strayBeyondFree(meeting.laterIds, stretch.laterExpected));
  const double free = meeting.editsInside ? 1 : freeFactor;
  double fewer = 0, more = 0;
  for (const double apart : {countsApart(meeting.earlierIds, stretch.earlierExpected, free),
                             countsApart(meeting.laterIds, stretch.laterExpected, free)})
    (apart < 0 ? fewer : more) += std::abs(apart);
  if (meeting.editsInside) return fewerWeight * fewer + moreWeight * more;
  return std::min(fewerCap, fewerWeight * fewer) + std::min(moreCap, moreWeight * more);
}

// How many ids the meeting's counts lie from the expected ones, both windows together.
double offExpected(const Meeting& meeting, const SharedStretch& stretch) {
  return std::abs(static_cast<double>(meeting.earlierIds) - stretch.earlierExpected) +
         std::abs(static_cast<double>(meeting.laterIds) - stretch.laterExpected);
}

// How much each id tells by itself, from how often it comes among the ids compared.
class IdInformation {
 public:
  IdInformation(std::span<const int> tail, std::span<const int> head)
      : compared_(static_cast<double>(tail.size() + head.size())) {
    for (const int id : tail) ++counts_[id];
    for (const int id : head) ++counts_[id];
  }

  // The mean over `ids`, each 1 at most (1 for none).
  double mean(std::span<const int> ids) const {
    double sum = 0;
    for (const int id : ids)
      sum += std::min(1.0, std::log(compared_ / static_cast<double>(counts_.at(id))) / std::log(rareIdShare));
    return ids.empty() ? 1.0 : sum / static_cast<double>(ids.size());
  }

 private:
  double compared_;
  std::map<int, std::size_t> counts_;
};

// Keeps the first `kept` of `joined` and appends `later` from its `from`-th id on.
void joinAt(std::vector<int>& joined, std::size_t kept, const std::vector<int>& later, std::size_t from) {
  joined.resize(kept);
  joined.insert(joined.end(), later.begin() + static_cast<std::ptrdiff_t>(from), later.end());
}

// The join of the ids themselves, as it was then.
void joinOverStretch(std::vector<int>& joined, const std::vector<int>& later, const SharedStretch& stretch) {
  // Beyond twice the counts both windows are expected to put in the stretch, a meeting of
  // a silent stretch weighs less than nothing.
  const auto reach = std::max(
      shortestReach, static_cast<std::size_t>(
                         std::floor((stretch.earlierExpected + stretch.laterExpected) * freeFactor + 2 * freeStray)));
  const std::span<const int> tail =
      std::span<const int>(joined).last(std::min({joined.size(), stretch.earlierWindowTokens, reach}));
  const std::span<const int> head = std::span<const int>(later).first(std::min(later.size(), reach));
  if (tail.empty() || head.empty()) return joinAt(joined, joined.size(), later, 0);

  const IdInformation information(tail, head);
  const Alignments alignments(tail, head, stretch.earlierEndMayCut ? edgeEditWeight : editWeight,
                              stretch.laterStartMayCut ? edgeEditWeight : editWeight);
  // What the best meeting holding each count of the head's ids can weigh at most: its
  // score (ids that tell little only lower it) less what a silent stretch weighs against
  // that count.
  std::vector<std::pair<double, std::size_t>> bounds;
  for (std::size_t laterIds = 1; laterIds <= head.size(); ++laterIds)
    bounds.emplace_back(
        alignments.score(laterIds) -
            (stretch.silent ? silentStrayWeight * strayBeyondFree(laterIds, stretch.laterExpected) : 0.0),
        laterIds);
  std::sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // The meetings that weigh more than nothing, and where each joins the windows.
  struct Candidate {
    double weight, off;
    std::size_t keptEarlier, fromLater;
  };
  std::vector<Candidate> candidates;
  double bestWeight = 0;
  for (const auto& [bound, laterIds] : bounds) {
    if (bound <= bestWeight - closeWeights) break;
    const Meeting meeting = alignments.trace(laterIds);
    if (meeting.matched.empty() || meeting.leavesOutAnIdBothHeard) continue;
    // The first telling id says that the windows meet; each further one says where, as
    // much as it is rare.
    const auto telling = static_cast<double>(tellingIds(tail, head, meeting));
    const double untelling = static_cast<double>(meeting.matched.size()) - telling;
    const double weight = alignments.score(laterIds) - untelling * matchWeight -
                          (telling - 1) * (1 - information.mean(meeting.matched)) * matchWeight -
                          soundAgainst(meeting, stretch);
    if (weight <= tie) continue;
    candidates.push_back(
        {weight, offExpected(meeting, stretch), joined.size() - tail.size() + meeting.joinEarlier, meeting.joinLater});
    bestWeight = std::max(bestWeight, weight);
  }
  // Where no ids line up, every id of both windows is kept: a word the two heard
  // differently may then be kept twice, but none that only one of them heard is lost.
  const Candidate* chosen = nullptr;
  const auto cost = [](const Candidate& candidate) { return candidate.off - idsPerWeight * candidate.weight; };
  for (const Candidate& candidate : candidates)
    if (candidate.weight >= bestWeight - closeWeights && (!chosen || cost(candidate) < cost(*chosen) - tie))
      chosen = &candidate;
  if (!chosen) return joinAt(joined, joined.size(), later, 0);
  joinAt(joined, chosen->keptEarlier, later, chosen->fromLater);
}

}  // namespace
}  // namespace secondFloor

SecondFloorJoin::SecondFloorJoin(std::span<const float> samples) : totalSamples_(static_cast<int64_t>(samples.size())) {
  using secondFloor::frameSamples, secondFloor::floorsAround, secondFloor::quietestPower, secondFloor::meanFloorScale,
      secondFloor::varyingMargin, secondFloor::meanMargin;
  const std::size_t frames = (samples.size() + frameSamples - 1) / frameSamples;
  std::vector<float> meanPowers(frames), varyingPowers(frames), deviations(frameSamples);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t start = k * frameSamples, count = std::min<std::size_t>(frameSamples, samples.size() - start);
    const float mean = platform::dsp::mean(samples.data() + start, count);
    meanPowers[k] = mean * mean;
    platform::dsp::addScalar(samples.data() + start, -mean, deviations.data(), count);
    varyingPowers[k] = platform::dsp::sumOfSquares(deviations.data(), count) / static_cast<float>(count);
  }
  const std::vector<float> varyingFloors = floorsAround(varyingPowers, false),
                           meanFloors = floorsAround(meanPowers, true);
  std::vector<bool> standsOut(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const float varyingFloor = std::max(varyingFloors[k], quietestPower);
    const float meanFloor = std::max(meanFloorScale * meanFloors[k], quietestPower);
    standsOut[k] = varyingPowers[k] > varyingMargin * varyingFloor || meanPowers[k] > meanMargin * meanFloor;
  }
  sounding_.resize(frames);
  soundingBefore_.assign(frames + 1, 0);
  for (std::size_t k = 0; k < frames; ++k) {
    sounding_[k] = standsOut[k] && ((k > 0 && standsOut[k - 1]) || (k + 1 < frames && standsOut[k + 1]));
    soundingBefore_[k + 1] = soundingBefore_[k] + (sounding_[k] ? 1 : 0);
  }
}

int64_t SecondFloorJoin::soundingIn(SampleWindow stretch) const {
  using secondFloor::frameSamples;
  const int64_t start = std::max<int64_t>(0, stretch.start), end = std::min(totalSamples_, stretch.end);
  if (end <= start) return 0;
  const auto firstFrame = static_cast<std::size_t>(start / frameSamples);
  const auto lastFrame = static_cast<std::size_t>((end - 1) / frameSamples);
  if (firstFrame == lastFrame) return sounding_[firstFrame] ? end - start : 0;
  const int64_t inFirst = sounding_[firstFrame] ? static_cast<int64_t>(firstFrame + 1) * frameSamples - start : 0;
  const int64_t inLast = sounding_[lastFrame] ? end - static_cast<int64_t>(lastFrame) * frameSamples : 0;
  return inFirst + inLast + (soundingBefore_[lastFrame] - soundingBefore_[firstFrame + 1]) * frameSamples;
}

void SecondFloorJoin::mergeUntimed(std::vector<int>& joined, SampleWindow first, std::size_t firstTokens,
                                   const std::vector<int>& later, SampleWindow second) const {
  using secondFloor::frameSamples, secondFloor::silenceMarginSamples, secondFloor::joinOverStretch;
  const SampleWindow shared{second.start, std::min(first.end, second.end)};
  const auto inWindow = [&](SampleWindow window) { return soundingIn(window); };
  const auto inPart = [&](SampleWindow window) {
    return soundingIn({std::max(window.start, shared.start), std::min(window.end, shared.end)});
  };
  const auto expectedIn = [&](std::size_t tokens, SampleWindow window) {
    if (const int64_t sounding = inWindow(window); sounding > 0)
      return static_cast<double>(tokens) * static_cast<double>(inPart(window)) / static_cast<double>(sounding);
    const int64_t part = std::min(window.end, shared.end) - std::max(window.start, shared.start);
    return window.length() > 0 ? static_cast<double>(tokens) * static_cast<double>(std::max<int64_t>(0, part)) /
                                     static_cast<double>(window.length())
                               : 0.0;
  };
  const int64_t margin = std::min(silenceMarginSamples, shared.length() / 4);
  const bool silent =
      inWindow(first) > 0 && inWindow(second) > 0 && soundingIn({shared.start + margin, shared.end - margin}) == 0;
  const auto mayCut = [&](int64_t edge, SampleWindow window) {
    const int64_t around = soundingIn({edge - frameSamples, edge + frameSamples});
    const int64_t after = soundingIn({edge, edge + frameSamples});
    return inWindow(window) == 0 || (after > 0 && around > after);
  };
  joinOverStretch(joined, later,
                  {firstTokens, expectedIn(firstTokens, first), expectedIn(later.size(), second), silent,
                   mayCut(first.end, first), mayCut(second.start, second)});
}

}  // namespace corvane::testing
