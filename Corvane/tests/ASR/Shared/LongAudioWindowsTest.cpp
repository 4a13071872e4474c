/*
 * Checks how long audio is cut into overlapping windows and how the pieces are joined again.
 * Windows come from a fixed length and step, or from halving one that held too much for a single
 * pass. The overlap matters to both sides: neighbouring results have to share a stretch, by which
 * the merge finds the seam and drops the repeated part. Timed entries are joined by their position
 * instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Corvane/ASR/Shared/AudioWindows.hpp"
#include "Corvane/ASR/Shared/TokenStreamMerging.hpp"

namespace corvane {
namespace {

using Windows = std::vector<SampleWindow>;

TEST(AudioWindowsTest, ThirtyFiveSecondWindowsEveryThirty) {
  // At 16 kHz these are 35 s windows every 30 s, sharing 5 s. One sample over 560000 adds a window
  // at 480000, and the two reach to 480000 + 560000 = 1040000. No samples still give one empty
  // window. A step longer than the window would leave gaps, so it throws.
  const auto plan = [](int64_t samples) { return AudioWindows::overlapping(samples, 560000, 480000); };
  EXPECT_EQ(plan(0), (Windows{{0, 0}}));
  EXPECT_EQ(plan(560000), (Windows{{0, 560000}}));
  EXPECT_EQ(plan(560001), (Windows{{0, 560000}, {480000, 560001}}));
  EXPECT_EQ(plan(1040000), (Windows{{0, 560000}, {480000, 1040000}}));
  EXPECT_EQ(plan(1040001), (Windows{{0, 560000}, {480000, 1040000}, {960000, 1040001}}));
  EXPECT_THROW(AudioWindows::overlapping(10, 5, 6), std::invalid_argument);
}

TEST(AudioWindowsTest, HalvesShareTheOverlapAroundTheMiddle) {
  // The middle is 280000, and half of the 80000 overlap lies on either side: the first half ends
  // at 320000 and the second starts at 240000.
  EXPECT_EQ(AudioWindows::halves({0, 560000}, 80000),
            std::make_pair(SampleWindow{0, 320000}, SampleWindow{240000, 560000}));
  // A short window shares a quarter of itself at most.
  EXPECT_EQ(AudioWindows::halves({100, 200}, 80000), std::make_pair(SampleWindow{100, 162}, SampleWindow{137, 200}));
}

TEST(AudioWindowsTest, AFullWindowIsDecodedAsItsHalvesUntilNothingIsLeftOver) {
  // A window "holds" one id per 10 samples and a pass gives at most 12.
  std::vector<SampleWindow> decoded;
  // An empty optional means that the pass was full and its window must be halved. On the last
  // resort the ids are returned whatever their number, or the splitting could not end.
  const std::function<std::optional<std::vector<int>>(SampleWindow, bool)> decode = [&](SampleWindow window,
                                                                                        bool lastResort) {
    decoded.push_back(window);
    std::vector<int> ids;
    // Starts at the first multiple of 10 inside the window, so overlapping windows give the same
    // id for the same place.
    for (int64_t at = (window.start + 9) / 10 * 10; at < window.end; at += 10) ids.push_back(static_cast<int>(at / 10));
    if (ids.size() > 12 && !lastResort) return std::optional<std::vector<int>>();
    return std::optional(ids);
  };
  const std::function<std::vector<int>(std::vector<int>, std::vector<int>, SampleWindow, SampleWindow)> join =
      [](std::vector<int> a, std::vector<int> b, SampleWindow, SampleWindow) {
        // An overlap of 40 samples holds four ids, just the shortest run that the merge accepts as
        // a seam.
        return TokenStreamMerging::mergeTokenStreams(a, b, 32, 4);
      };
  const auto ids = AudioWindows::decodeSplittingWhenFull<std::vector<int>>({0, 400}, 40, 20, decode, join);
  std::vector<int> expected(40);
  for (int i = 0; i < 40; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(decoded.front(), (SampleWindow{0, 400}));
  // One halving makes three passes, but {0, 220} still holds 22 ids, so it has to be split
  // further.
  EXPECT_GT(decoded.size(), 3u);
}

TEST(TokenStreamMergingTest, StitchesWhereTheWindowsAgree) {
  const auto merge = [](std::vector<int> a, std::vector<int> b) {
    return TokenStreamMerging::mergeTokenStreams(a, b, 32, 4);
  };
  EXPECT_EQ(merge({1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The shared run ends before the prefix does. What follows it in the prefix stays, and the
  // suffix adds what comes after the run.
  EXPECT_EQ(merge({1, 2, 3, 4, 9, 9}, {1, 2, 3, 4, 8}), (std::vector<int>{1, 2, 3, 4, 9, 9, 8}));
  EXPECT_EQ(merge({}, {1, 2}), (std::vector<int>{1, 2}));
  EXPECT_EQ(merge({1, 2}, {}), (std::vector<int>{1, 2}));
  // Without the stretch the windows share, fewer than four common ids are no evidence,
  // and the prefix is never shortened.
  EXPECT_EQ(merge({1, 2, 3, 4, 5, 6}, {4, 5, 6, 7}), (std::vector<int>{1, 2, 3, 4, 5, 6, 4, 5, 6, 7}));
  EXPECT_EQ(merge({1, 2, 3}, {3, 9}), (std::vector<int>{1, 2, 3, 3, 9}));
  EXPECT_EQ(merge({1, 2, 3, 4, 5, 9}, {2, 3, 4, 5, 6, 7}), (std::vector<int>{1, 2, 3, 4, 5, 9, 6, 7}));
  // A run of one id said over and over is a run too.
  EXPECT_EQ(merge({1, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 2}), (std::vector<int>{1, 7, 7, 7, 7, 7, 2}));
  // Nothing in common: both whole.
  EXPECT_EQ(merge({1, 2, 3}, {4, 2, 9}), (std::vector<int>{1, 2, 3, 4, 2, 9}));
  // Only the last 32 of the prefix and the first 32 of the suffix are compared.
  std::vector<int> longPrefix{7, 8, 9, 10};
  longPrefix.insert(longPrefix.end(), 40, 0);
  // The four shared ids lie in front of 40 zeros, outside the 32 compared, so the five new ids are
  // appended whole.
  EXPECT_EQ(merge(longPrefix, {7, 8, 9, 10, 11}).size(), longPrefix.size() + 5);
}

TEST(TokenStreamMergingTest, TimedEntriesJoinAtTheCut) {
  struct Entry {
    int id;
    int64_t sample;
    bool operator==(const Entry&) const = default;
  };
  const std::vector<Entry> earlier{{1, 10}, {2, 90}, {3, 110}};
  const std::vector<Entry> later{{2, 92}, {3, 108}, {4, 150}};
  // Entries before 100 come from the earlier list and those after it from the later one. Ids 2 and
  // 3 are in both lists with slightly different times, yet each appears once: 2 at 90 and 3 at
  // 108.
  const auto joined = TokenStreamMerging::joinAtCut(earlier, later, 100, [](const Entry& e) { return e.sample; });
  EXPECT_EQ(joined, (std::vector<Entry>{{1, 10}, {2, 90}, {3, 108}, {4, 150}}));
}

}  // namespace
}  // namespace corvane
