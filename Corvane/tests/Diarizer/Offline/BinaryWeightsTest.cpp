/*
 * Checks that 0/1 speaker masks survive storage as single bits. Windows are appended to a
 * SpeakerActivity and read back by index, and lone masks go through PackedWeights and return as a
 * float vector. The two differ on other weights: SpeakerActivity refuses the window, PackedWeights
 * keeps the mask exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Corvane/Diarizer/Offline/Core/SpeakerActivity.hpp"

using namespace corvane;

// Windows whose bits straddle 64-bit words (7 frames × 3 speakers = 21 bits each).
TEST(SpeakerActivityTest, WindowsReadBackAsAppended) {
  SpeakerActivity activity(7, 3);
  std::vector<Matrix<float>> windows;
  for (std::size_t w = 0; w < 9; ++w) {
    Matrix<float> window({7, 3});
    // The pattern shifts with w, so reading a neighbouring window by mistake shows up: window 0
    // starts 1, 0, 0, 1, 0.
    for (std::size_t i = 0; i < window.size(); ++i) window.values()[i] = (i * 7 + w * 3) % 5 < 2 ? 1.0f : 0.0f;
    activity.append(window);
    windows.push_back(window);
  }
  ASSERT_EQ(activity.windowCount(), 9u);
  Matrix<float> read;
  for (std::size_t w = 0; w < 9; ++w) {
    activity.window(w, read);
    EXPECT_EQ(read, windows[w]) << w;
  }
  EXPECT_THROW(activity.window(9, read), std::out_of_range);
}

TEST(SpeakerActivityTest, RefusesWhatABitCannotHold) {
  SpeakerActivity activity(2, 2);
  EXPECT_THROW(activity.append(Matrix<float>({2, 3})), std::invalid_argument);
  for (const float weight : {0.5f, -0.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Matrix<float> window({2, 2});
    window(1, 1) = weight;
    // A valid 1 comes before the bad weight, so a refusal halfway through would leave a set bit
    // behind.
    window(0, 0) = 1.0f;
    EXPECT_THROW(activity.append(window), std::invalid_argument) << weight;
  }
  // Nothing of a refused window stays behind.
  EXPECT_TRUE(activity.empty());
  // This zero window would read back with a stray 1 if a refused window had left its first bit
  // set.
  activity.append(Matrix<float>({2, 2}));
  Matrix<float> read;
  activity.window(0, read);
  EXPECT_EQ(read, Matrix<float>({2, 2}));
}

// A mask reads back bit for bit: packed while it is 0/1, as floats once any weight is
// not (−0 and NaN included), across 64-bit word boundaries.
TEST(PackedWeightsTest, ReadsBackExactlyWhatItWasGiven) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> binary(130);
  // 130 weights need three 64-bit words, and 63 and 64 sit on either side of the first boundary.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = i % 3 == 0 || i == 63 || i == 64 ? 1.0f : 0.0f;
  std::vector<std::vector<float>> masks = {{}, binary};
  for (const float odd : {0.5f, -0.0f, nan}) {
    masks.push_back(binary);
    masks.back()[100] = odd;
  }
  for (const auto& mask : masks) {
    const PackedWeights weights(mask);
    const std::vector<float> read = weights.values();
    EXPECT_EQ(weights.size(), mask.size());
    ASSERT_EQ(read.size(), mask.size());
    // Bits are compared because NaN never equals itself and -0.0 equals 0.0, so a float comparison
    // would misjudge both.
    for (std::size_t i = 0; i < mask.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(read[i]), std::bit_cast<std::uint32_t>(mask[i])) << i;
  }
}
