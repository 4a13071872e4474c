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
// for lists without timings: how many of the earlier window's last tokens and of the
// later window's first tokens can lie in it, and how many it is expected to hold.
struct SharedStretch {
  std::size_t earlierTokens = 0;
  std::size_t laterTokens = 0;
  double expectedTokens = 0;
};

// Each window's tokens per sample over the shared samples; the bounds add `margin`
// tokens, for speech that is denser there than on average, and the expected count is the
// larger of the two (a window that is silent for most of its length says little).
SharedStretch sharedStretch(std::size_t earlierTokens, int64_t earlierSamples, std::size_t laterTokens,
                            int64_t laterSamples, int64_t sharedSamples, int margin);

// For token lists without timings. Looks for runs of ids that lie in both the last
// `windowTokens` ids of `prefix` and the first `windowTokens` ids of `suffix`. A run of at
// least `minMatch` ids is where the windows agree; without `shared`, the longest such run
// (the first one found, walking the prefix's tail outside and the suffix's head inside)
// is taken. A shorter run is no evidence, and then the overlap is taken to be the longest
// list of ids that ends the prefix's tail and starts the suffix's head alike (the same
// audio heard at the end of one window and at the start of the next); otherwise the lists
// are joined whole. The suffix is appended from just after the run or list, and the
// prefix stays whole, except that a single id after the run, the last of the prefix,
// gives way to the later window's ids there: a word cut by the earlier window's end is
// heard whole by the later window.
//
// With `shared`, the search keeps to the ids that can lie in the shared stretch, and of
// the runs it finds, the one whose alignment puts the number of ids closest to the
// expected count in the stretch wins (a word said over and over matches anywhere, and
// only the count tells where the windows meet); a run that would put more ids there than
// either window can hold is no evidence. Without a run, the list that ends the prefix's
// tail (or that tail but its last, half-heard id) and starts the suffix's head is taken
// when its count is closer to the expected one than joining whole.
std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                   int minMatch, const std::optional<SharedStretch>& shared = std::nullopt);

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
