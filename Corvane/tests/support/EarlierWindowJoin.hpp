#pragma once
// The earlier join of the recognizers' untimed window ids, kept as a reference for the
// tests of the join that replaced it: the windows' ids meet where the ends of one and the
// starts of the next agree (all of them, or all but the earlier window's last id), the
// meeting with most ids agreeing wins, and where those ids are one id said over and over
// or two in turn, each window's average token rate says how many ids the windows share;
// where no meeting is found, the longest common run of at least 4 of the last and first
// 32 ids that is not such a repetition joins them. It knew nothing of the sound.
#include <cstddef>
#include <vector>

#include "Corvane/ASR/Shared/AudioWindows.hpp"

namespace corvane::testing::EarlierWindowJoin {

// `joined` ends with the `firstTokens` ids of window `first`; `later` holds those of
// `second`. Returns the join.
std::vector<int> mergeUntimed(const std::vector<int>& joined, SampleWindow first, std::size_t firstTokens,
                              const std::vector<int>& later, SampleWindow second);

}  // namespace corvane::testing::EarlierWindowJoin
