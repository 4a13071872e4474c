#include "Corvane/Diarizer/Offline/Core/SpeakerActivity.hpp"

#include <cmath>
#include <stdexcept>

namespace corvane {

void SpeakerActivity::append(MatrixView<const float> weights) {
  if (weights.rows() != frames_ || weights.cols() != speakers_) {
    throw std::invalid_argument("SpeakerActivity: window of another shape");
  }
  for (const float weight : weights.values()) {
    if (weight != 1.0f && (weight != 0.0f || std::signbit(weight))) {
      throw std::invalid_argument("SpeakerActivity: weight other than 0 or 1");
    }
  }
  const std::size_t perWindow = frames_ * speakers_;
  std::size_t position = windows_ * perWindow;
  bits_.resize((position + perWindow + 63) / 64, 0);
  for (const float weight : weights.values()) {
    if (weight == 1.0f) bits_[position / 64] |= std::uint64_t{1} << (position % 64);
    ++position;
  }
  ++windows_;
}

void SpeakerActivity::window(std::size_t index, Matrix<float>& out) const {
  if (index >= windows_) throw std::out_of_range("SpeakerActivity: no such window");
  out.assign({frames_, speakers_});
  std::size_t position = index * frames_ * speakers_;
  for (float& weight : out.values()) {
    weight = (bits_[position / 64] >> (position % 64)) & 1 ? 1.0f : 0.0f;
    ++position;
  }
}

}  // namespace corvane
