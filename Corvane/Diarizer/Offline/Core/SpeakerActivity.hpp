#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

// The 0/1 activity of the local speakers of every window, one bit per window, frame
// and local speaker: what reconstruction keeps of a whole recording's segmentation
// (a float each would cost 32 times as much, 13 MB an hour).
class SpeakerActivity {
 public:
  SpeakerActivity() = default;
  SpeakerActivity(std::size_t frames, std::size_t speakers) : frames_(frames), speakers_(speakers) {}

  // Adds the next window, `frames` × `speakers`. Throws std::invalid_argument for
  // another shape or a weight other than 0 and 1 (a bit cannot hold it).
  void append(MatrixView<const float> weights);
  // Window `index`'s weights, 0 and 1, into `out` (reshaped).
  void window(std::size_t index, Matrix<float>& out) const;

  std::size_t windowCount() const { return windows_; }
  std::size_t frames() const { return frames_; }
  std::size_t speakers() const { return speakers_; }
  bool empty() const { return windows_ == 0; }

  bool operator==(const SpeakerActivity&) const = default;

 private:
  std::size_t frames_ = 0;
  std::size_t speakers_ = 0;
  std::size_t windows_ = 0;
  std::vector<std::uint64_t> bits_;  // row-major [window][frame][speaker]
};

}  // namespace corvane
