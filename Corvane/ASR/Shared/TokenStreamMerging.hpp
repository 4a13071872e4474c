#pragma once
#include <cstdint>
#include <vector>

namespace corvane {

// Joins the token lists of consecutive overlapping windows of one recording, so that
// what both windows heard appears once.
namespace TokenStreamMerging {

// For token lists without timings. Looks for the longest run of ids that lies in both
// the last `windowTokens` ids of `prefix` and the first `windowTokens` ids of `suffix`
// (the first one found, walking the prefix's tail outside and the suffix's head inside).
// A run of at least `minMatch` ids is where the windows agree: the suffix is appended
// from just after it, the prefix stays whole. A shorter run is no evidence, and then the
// overlap is taken to be the longest list of ids that ends the prefix's tail and starts
// the suffix's head alike (the same audio heard at the end of one window and at the
// start of the next); those ids are kept once. Otherwise the lists are joined whole.
std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch);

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
