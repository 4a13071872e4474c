#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

// Joins the token lists of consecutive overlapping windows of one recording, so that
// what both windows heard appears once.
namespace TokenStreamMerging {

// For token lists without timings: `prefix` ends with the earlier window's ids, `suffix`
// holds the later window's. Only the last `windowTokens` ids of `prefix` (its tail) and
// the first `windowTokens` of `suffix` (its head) are compared: the longest run of ids
// found in both (the first found of equally long ones, walking the tail outside and the
// head inside) is where the windows agree when it holds at least `minMatch` ids; the
// suffix is appended from just after it, or whole when there is no such run. The prefix
// is never shortened.
std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch);

// What is known of the stretch of audio two consecutive windows share, for lists without
// timings: how many of the ids joined so far the earlier window gave (the last ones), how
// many ids of each window the stretch is expected to hold, whether it is silent, and
// whether a word may run across each window's cut edge.
struct SharedStretch {
  std::size_t earlierWindowTokens = 0;
  double earlierExpected = 0;
  double laterExpected = 0;
  // The stretch is silent away from its edges: it holds no word, only perhaps the parts
  // of words its edges cut.
  bool silent = false;
  // A word may span the earlier window's end, or the later window's start, so that the
  // window heard only part of it.
  bool earlierEndMayCut = true;
  bool laterStartMayCut = true;
  // The stretch is silent only as far as the sound can tell: it holds sound that barely
  // clears a floor that wanders, or such a floor itself, as music's, in which both windows
  // may have heard the same words (soft words or a far talker over music, music heard as
  // words).
  bool unsureSilence = false;
};

// The recognizers' join of two windows' untimed ids: `joined` ends with the earlier
// window's, and the later window's (`later`) are joined to it in place. The ids each
// window heard in the stretch they share end the one and start the other, but a window's
// edge may have cut a word (the earlier window's last id or the later window's first
// heard as another id, as one more, or not at all), and a word inside the stretch may be
// heard differently. Every way the earlier window's ids (at most `earlierWindowTokens`)
// can end by lining up with the later window's first ones, matching, substituting,
// inserting and leaving out ids, is weighed:
// - for it, the matched ids that tell where the windows meet: ids that recur in a fixed
//   order line up again when shifted by their period and count once, one word said over
//   and over or two in turn tells nothing beyond one id where it goes on beyond the
//   meeting, nor does a run both windows go on with across the meeting by its period (a
//   phrase said twice in a row across the stretch), and an id common among those compared
//   tells less than a rare one; less one
//   for each id substituted, inserted or left out, a quarter at a cut edge that a word
//   may span, and a quarter for an id heard differently at either edge where both edges
//   are heard so (each window heard the word at its own edge with less around it; at
//   least two telling ids must match between them);
// - against it, the sound: in a silent stretch, one for every id a window puts in it
//   beyond twice the expected count (give or take 0.4 of an id), however alike the words
//   either side, however many (a phrase said again after a pause is kept twice), but up
//   to three for both windows together where the sound is unsure of the silence
//   (`unsureSilence`): there a long run that both windows heard alike outweighs it, and the
//   few words said just before a pause and again just after it do not;
//   otherwise how far the meeting's counts lie from the expected ones beyond a factor of
//   two, with a capped weight for a meeting whose ids line up all through the stretch (a
//   sound that is not speech counts as speech does, so the expected counts may be far
//   off either way).
// Of the meetings that weigh more than nothing, those within a quarter-id or so of the
// best are told apart by the expected counts. The chosen meeting joins the windows at its
// matched id nearest its middle: the earlier window's ids before it, the later window's
// from it, so that each cut edge is taken from the window that heard it whole. Where no
// meeting weighs more than nothing, both windows' ids are kept whole: a word of the
// stretch may be kept twice, but none that only one window heard is lost. The alignment
// looks at no more ids of either window than 32, or twice the expected counts of both.
void joinOverStretch(std::vector<int>& joined, const std::vector<int>& later, const SharedStretch& stretch);

// For lists whose entries know where they lie in the recording (`position(entry)`, in
// samples): entries of the earlier window before `cutSample` and entries of the later
// window from `cutSample` on, the cut being the middle of the windows' shared stretch.
template <class Entry, class Position>
std::vector<Entry> joinAtCut(std::vector<Entry> earlier, const std::vector<Entry>& later, int64_t cutSample,
                             Position position) {
  std::erase_if(earlier, [&](const Entry& entry) { return position(entry) >= cutSample; });
  for (const Entry& entry : later)
    if (position(entry) >= cutSample) earlier.push_back(entry);
  return earlier;
}

}  // namespace TokenStreamMerging

}  // namespace corvane
