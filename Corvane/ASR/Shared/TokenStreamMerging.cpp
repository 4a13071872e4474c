#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace corvane::TokenStreamMerging {

std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch) {
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  const std::size_t width = static_cast<std::size_t>(std::max(0, windowTokens));
  const std::span<const int> tail = std::span<const int>(prefix).last(std::min(prefix.size(), width));
  const std::span<const int> head = std::span<const int>(suffix).first(std::min(suffix.size(), width));
  std::size_t bestLength = 0, bestEnd = 0;
  std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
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
  if (bestLength < static_cast<std::size_t>(std::max(1, minMatch))) bestEnd = 0;
  std::vector<int> merged = prefix;
  merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(bestEnd), suffix.end());
  return merged;
}

namespace {

// What an id matched, substituted, inserted or left out weighs in an alignment. At the two
// edges a window cut (the earlier window's last id, the later window's first) a word is
// heard with less around it, and may be a fragment: an id heard differently there weighs
// less, and so does one inserted or left out, unless the sound says no word runs across
// the cut (a fragment needs a word cut). Where no word runs across an edge, an id heard
// differently there is a whole word heard differently and weighs as one inside, unless the
// other edge is heard differently too: then each window heard the word at its own edge
// with less around it, and the two weigh as at cut edges, with at least two telling ids
// matched between them (one alike between two heard differently is chance, and so is one
// id said over and over).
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
//   cut) weighs one, however alike the words just before and after the silence, and
//   however many they are: a phrase said just before a pause and again just after it is
//   kept twice, whatever its length. Where the sound is unsure of the silence (sound that
//   barely clears a floor that wanders, or such a floor itself, as music's), both windows
//   may have heard the same words there, soft words or music heard as words, which then
//   line up however long the run: the strays of both windows together weigh up to three, as
//   many as the few words said just before a pause and again just after it, so that
//   those are still kept twice and a longer run both windows heard alike is kept once.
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
constexpr double mostUnsureStrays = 3;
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

// The ids both windows put in a silent stretch beyond what each may hold (see above).
double silentStrays(std::size_t earlierIds, std::size_t laterIds, const SharedStretch& stretch) {
  const auto beyond = [](std::size_t count, double expected) {
    return std::max(0.0, static_cast<double>(count) - (expected * freeFactor + freeStray));
  };
  const double strays = beyond(earlierIds, stretch.earlierExpected) + beyond(laterIds, stretch.laterExpected);
  return stretch.unsureSilence ? std::min(strays, mostUnsureStrays) : strays;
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
  // It has the two windows hear the earlier window's last id, or the later window's first,
  // differently.
  bool substitutesAtEarlierEdge = false, substitutesAtLaterEdge = false;
};

// The best alignments of every suffix of `tail` with every prefix of `head`: score(i, j)
// weighs the best one that has used the first i ids of the tail (from wherever it
// started) and the first j of the head.
class Alignments {
 public:
  // `earlierFragment` and `laterFragment`: what an id inserted or left out weighs at the
  // earlier window's last id and at the later window's first (an id heard differently at
  // either weighs a quarter; see above for where that is too little).
  Alignments(std::span<const int> tail, std::span<const int> head, double earlierFragment, double laterFragment)
      : tail_(tail),
        head_(head),
        columns_(head.size() + 1),
        scores_((tail.size() + 1) * columns_, 0.0),
        steps_(scores_.size(), Step::start) {
    const std::size_t rows = tail.size();
    for (std::size_t i = 0; i <= rows; ++i) {
      for (std::size_t j = 1; j <= head.size(); ++j) {
        // Of equally good steps, pairing the two windows' ids is preferred.
        double best = score(i, j - 1) - (j == 1 ? laterFragment : editWeight);
        Step step = Step::laterOnly;
        if (i > 0) {
          const double earlierOnly = score(i - 1, j) - (i == rows ? earlierFragment : editWeight);
          if (earlierOnly > best) {
            best = earlierOnly;
            step = Step::earlierOnly;
          }
          const double substitution = i == rows || j == 1 ? edgeEditWeight : editWeight;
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
      const bool substitutes = !matches && node.step == Step::both;
      meeting.substitutesAtEarlierEdge =
          meeting.substitutesAtEarlierEdge || (substitutes && node.i + 1 == tail_.size());
      meeting.substitutesAtLaterEdge = meeting.substitutesAtLaterEdge || (substitutes && node.j == 0);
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
// over, or two in turn, tells nothing beyond one where it goes on beyond itself in either
// window, before it or after it (an id a window's edge cut included); so too
// where it would but for its last id, which the earlier window's end may have cut (when
// four or more ids are left); and so does any run that the earlier window goes on with
// past the meeting and the later window comes to before it, both by its period: a phrase
// said twice in a row across the stretch, which lines up as well shifted by its length.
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
    const std::size_t endInTail = meeting.matchedInTail[end - 1] + 1, startInHead = meeting.matchedInHead[first];
    const bool goesOn =
        (repeatsEveryOneOrTwo(run) && ((start > 0 && tail[start - 1] == run[period - 1]) ||
                                       (after < head.size() && head[after] == run[run.size() - period]) ||
                                       (endInTail < tail.size() && tail[endInTail] == run[run.size() - period]) ||
                                       (startInHead > 0 && head[startInHead - 1] == run[period - 1]))) ||
        (endInTail < tail.size() && tail[endInTail] == run[run.size() - period] && startInHead > 0 &&
         head[startInHead - 1] == run[period - 1]);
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
  if (stretch.silent) return silentStrayWeight * silentStrays(meeting.earlierIds, meeting.laterIds, stretch);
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
  IdInformation(std::span<const int> tail, std::span<const int> head) {
    std::vector<int> compared(tail.begin(), tail.end());
    compared.insert(compared.end(), head.begin(), head.end());
    std::sort(compared.begin(), compared.end());
    for (auto from = compared.begin(); from != compared.end();) {
      const auto to = std::upper_bound(from, compared.end(), *from);
      ids_.push_back(*from);
      information_.push_back(std::min(
          1.0,
          std::log(static_cast<double>(compared.size()) / static_cast<double>(to - from)) / std::log(rareIdShare)));
      from = to;
    }
  }

  // The mean over `ids` (each one of those compared), each 1 at most (1 for none).
  double mean(std::span<const int> ids) const {
    double sum = 0;
    for (const int id : ids)
      sum += information_[static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin())];
    return ids.empty() ? 1.0 : sum / static_cast<double>(ids.size());
  }

 private:
  // The distinct ids compared, in order, and what each tells.
  std::vector<int> ids_;
  std::vector<double> information_;
};

// Keeps the first `kept` of `joined` and appends `later` from its `from`-th id on.
void joinAt(std::vector<int>& joined, std::size_t kept, const std::vector<int>& later, std::size_t from) {
  joined.resize(kept);
  joined.insert(joined.end(), later.begin() + static_cast<std::ptrdiff_t>(from), later.end());
}

}  // namespace

void joinOverStretch(std::vector<int>& joined, const std::vector<int>& later, const SharedStretch& stretch) {
  // The alignment looks as far as twice the counts both windows are expected to put in the
  // stretch, and at least as far as the plain merge does.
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
  // that count (the earlier window's strays can only add to it).
  std::vector<std::pair<double, std::size_t>> bounds;
  for (std::size_t laterIds = 1; laterIds <= head.size(); ++laterIds)
    bounds.emplace_back(
        alignments.score(laterIds) - (stretch.silent ? silentStrayWeight * silentStrays(0, laterIds, stretch) : 0.0),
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
    // An id heard differently at an edge no word runs across (see the weights above).
    double score = alignments.score(laterIds);
    if ((meeting.substitutesAtEarlierEdge && !stretch.earlierEndMayCut) ||
        (meeting.substitutesAtLaterEdge && !stretch.laterStartMayCut)) {
      if (!meeting.substitutesAtEarlierEdge || !meeting.substitutesAtLaterEdge) {
        score -= editWeight - edgeEditWeight;
      } else if (telling < 2) {
        continue;
      }
    }
    const double untelling = static_cast<double>(meeting.matched.size()) - telling;
    const double weight = score - untelling * matchWeight -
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

}  // namespace corvane::TokenStreamMerging
