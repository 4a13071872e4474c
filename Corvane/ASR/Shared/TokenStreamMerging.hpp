#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// Joins the token lists of consecutive overlapping windows of one recording, so that
// what both windows heard appears once.
namespace TokenStreamMerging {

// What two consecutive windows' own token rates say of the stretch of audio they share,
// for lists without timings: how many tokens it is expected to hold.
struct SharedStretch {
  double expectedTokens = 0;
};

// Each window's tokens per sample over the shared samples; the larger of the two counts
// (a window that is silent for most of its length says little).
SharedStretch sharedStretch(std::size_t earlierTokens, int64_t earlierSamples, std::size_t laterTokens,
                            int64_t laterSamples, int64_t sharedSamples);

// For token lists without timings: `prefix` ends with the earlier window's ids, `suffix`
// holds the later window's. Only the last `windowTokens` ids of `prefix` (its tail) and
// the first `windowTokens` of `suffix` (its head) are compared.
//
// Without `stretch`: the longest run of ids found in both the tail and the head (the
// first found of equally long ones, walking the tail outside and the head inside) is
// where the windows agree when it holds at least `minMatch` ids; the suffix is appended
// from just after it, or whole when there is no such run. The prefix is never shortened.
//
// With `stretch`, the recognizers' merge, the ids the two windows heard in the stretch
// they share end the tail and start the head: the windows meet where the tail's last ids
// and the head's first ids are the same, or are but for the tail's last id, a word the
// earlier window's end cut (the later window's ids replace it). Of the meetings the ids
// allow, the one on which most ids agree proves where the windows meet at any density of
// speech, unless those ids are one id said over and over or two in turn (but perhaps for
// one other id at either end; two ids or fewer count as such too): such ids line up in
// many places, and of all the meetings they allow (and none), the one whose count of
// shared ids is nearest the count the stretch is expected to hold is taken. When the
// windows heard the stretch differently at its edges and no meeting is found, the longest
// common run of at least `minMatch` ids that is not such a repetition joins them as above.
std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch, const std::optional<SharedStretch>& stretch = std::nullopt);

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
