/*
 * Pins down how SequenceMatcher aligns an older sequence with a newer one, using letters as tokens
 * and a caller-supplied comparison. A match reads {start in older, start in newer, length}.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "Corvane/ASR/Parakeet/SequenceMatcher.hpp"

using namespace corvane;

namespace {

// The span refers to the characters without copying them, which suits string literals because they
// outlive the call.
std::span<const char> seq(std::string_view letters) { return {letters.data(), letters.size()}; }
auto equal = [](char a, char b) { return a == b; };

}  // namespace

TEST(SequenceMatcherTest, SuffixPrefix) {
  // "cd" starts at 2 in the older sequence and at 0 in the newer. One shared letter is not enough,
  // nor is a length limit of 1.
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq("abcd"), seq("cde"), 12, equal), (SequenceMatch{2, 0, 2}));
  EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(seq("xa"), seq("ay"), 12, equal));
  EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(seq("abcd"), seq("cde"), 1, equal));
  // The limit of 3 rules out "abab", and "bab" differs from "aba", so "ab" is left.
  EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(seq("abab"), seq("ababc"), 3, equal), (SequenceMatch{2, 0, 2}));
}

TEST(SequenceMatcherTest, BoundedSubstring) {
  EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("pqrs"), seq("xrsy"), 4, 20, equal),
            (SequenceMatch{2, 1, 2}));
  EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(seq("pqrs"), seq("xrsy"), 4, 1, equal));
  // "rs" occurs twice in the older sequence; the earlier place wins.
  EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(seq("rsrs"), seq("rs"), 4, 20, equal), (SequenceMatch{0, 0, 2}));
  EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(seq("pqrs"), seq("rs"), 4, 0, equal));
}

TEST(SequenceMatcherTest, LongestCommonSubsequence) {
  EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(seq("abc"), seq("ac"), equal),
            (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
  // "a" and "b" cross, so one of them has to go; "b" is kept.
  EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(seq("ab"), seq("ba"), equal),
            (std::vector<SequenceMatch>{{1, 0, 1}}));
  EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(seq("a"), seq("b"), equal).empty());
}

TEST(SequenceMatcherTest, MatcherTakesOlderElementFirst) {
  // An asymmetric matcher: older element must be one less than the newer one.
  std::vector<int> older{1, 2, 3};
  std::vector<int> newer{2, 3, 4};
  auto lessByOne = [](int a, int b) { return a + 1 == b; };
  // With the arguments swapped, 2 + 1 == 1 would already fail on the first pair.
  EXPECT_EQ(
      SequenceMatcher::findSuffixPrefixMatch(std::span<const int>(older), std::span<const int>(newer), 3, lessByOne),
      (SequenceMatch{0, 0, 3}));
}
