/*
 * Stores each window's weights as bits directly after the previous window's, and unpacks one by
 * computing its first bit from its index.
 */
#include "Corvane/Diarizer/Offline/Core/SpeakerActivity.hpp"

#include <stdexcept>

#include "Corvane/Diarizer/Offline/Core/BinaryWeights.hpp"

namespace corvane {

void SpeakerActivity::append(MatrixView<const float> weights) {
  if (weights.rows() != frames_ || weights.cols() != speakers_) {
    throw std::invalid_argument("SpeakerActivity: window of another shape");
  }
  if (!BinaryWeights::fit(weights.values())) throw std::invalid_argument("SpeakerActivity: weight other than 0 or 1");
  // With 589 frames and 3 speakers a window takes 1,767 bits, so the third begins at bit 3,534.
  BinaryWeights::pack(weights.values(), bits_, windows_ * frames_ * speakers_);
  ++windows_;
}

void SpeakerActivity::window(std::size_t index, Matrix<float>& out) const {
  if (index >= windows_) throw std::out_of_range("SpeakerActivity: no such window");
  out.assign({frames_, speakers_});
  BinaryWeights::unpack(bits_, index * frames_ * speakers_, out.values());
}

}  // namespace corvane
