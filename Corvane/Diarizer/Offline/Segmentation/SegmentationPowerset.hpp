#pragma once
#include <cstdint>
#include <vector>

#include "platform/ml/MLModel.hpp"

namespace corvane {

// The local speakers active in each output class of a powerset segmentation model:
// the empty set, then each speaker alone, then each pair, and so on, in lexicographic
// order within each size. Three speakers up to three at a time give the eight classes
// {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2}, {0,1,2}.
struct SegmentationPowerset {
  std::int64_t speakerCount = 0;
  std::vector<std::vector<int>> classes;  // by class index

  // Every set of at most `maxSimultaneous` of `speakerCount` speakers.
  static SegmentationPowerset of(std::int64_t speakerCount, std::int64_t maxSimultaneous);
  // Three speakers, up to three at a time: the table a model without a usable class
  // count is read with.
  static SegmentationPowerset threeSpeakers() { return of(3, 3); }
  // The powerset whose class count is `classCount`: the fewest speakers (two or more,
  // overlaps of two or more at a time) that give exactly that many classes; the
  // three-speaker table when none does.
  static SegmentationPowerset forClassCount(std::int64_t classCount);
  // From the class count the model declares for its scores ("segments", else
  // "log_prob", else its first array output; the last dimension).
  static SegmentationPowerset forModel(const platform::ml::MLModel& model);
};

}  // namespace corvane
