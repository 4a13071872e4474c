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
// timings: how many of the ids joined so far the earlier window gave (the last ones), and how many
// ids of each window the stretch is expected to hold.
struct SharedStretch {
  std::size_t earlierWindowTokens = 0;
  double earlierExpected = 0;
  double laterExpected = 0;
};

// The recognizers' join of two windows' untimed ids: `joined` ends with the earlier
// window's, and the later window's (`later`) are joined to it in place. The ids each
// window heard in the stretch they share end the one and start the other, but a window's
// edge may have cut a word (the earlier window's last id or the later window's first heard as another id, as
// one more, or not at all), and a word inside the stretch may be heard differently.
// Every way the earlier window's ids (at most `earlierWindowTokens`) can end by lining up
// with the later window's first ones, matching, substituting, inserting and leaving out
// ids, is weighed:
// - for it, the matched ids that tell where the windows meet: ids that recur in a fixed
//   order line up again when shifted by their period and count once (one word said over
//   and over, or two in turn, tells nothing beyond one id); less one for each id
//   substituted, inserted or left out, a quarter at the two cut edges;
// - against it, for each window, one for every id it puts in the stretch beyond twice the
//   expected count or short of half of it, give or take 0.4 of an id: a silent stretch
//   holds none.
// The best weighed wins, the one nearest the expected counts of equal ones. When none
// weighs more than nothing, the windows are joined where the expected counts put the
// middle of the stretch (the earlier window's ids of its second half and the later
// window's of its first give way). A meeting joins the windows at its matched id nearest
// its middle: the earlier window's ids before it, the later window's from it, so that
// each cut edge is taken from the window that heard it whole. No meeting that holds more
// ids of a window than both may hold together can win, so the cost is at most the square
// of four times the expected counts.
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
