/*
 * Checks the bytes that data produces for 16-bit mono WAV: a 44-byte header, then the converted
 * samples. The tests read the output back through two small helpers, one for header words and one
 * for the samples. Rates that do not fit the header must throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Corvane/Shared/AudioWAV.hpp"

using corvane::AudioWAV::data;

namespace {

// Reads four bytes, lowest first. The top byte is widened before its shift so that it cannot reach
// the sign bit of an int.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Needs at least the 44 header bytes, or the unsigned subtraction wraps. The raw copy expects a
// little-endian host.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& b) {
  std::vector<std::int16_t> out((b.size() - 44) / 2);
  std::memcpy(out.data(), b.data() + 44, out.size() * 2);
  return out;
}

TEST(AudioWAV, HeaderOfAnEmptyFile) {
  const auto bytes = data({}, 24000, true);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes: 44 - 8.
  EXPECT_EQ(u32(bytes, 4), 36u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(bytes, 16), 16u);
  EXPECT_EQ(u32(bytes, 20), 1u | 1u << 16);  // PCM, one channel
  EXPECT_EQ(u32(bytes, 24), 24000u);
  EXPECT_EQ(u32(bytes, 28), 48000u);
  EXPECT_EQ(u32(bytes, 32), 2u | 16u << 16);  // block alignment, bits
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(u32(bytes, 40), 0u);

  const auto odd = data({0.1f}, 22050.5, false);
  EXPECT_EQ(u32(odd, 24), 22050u);
  // The byte rate comes from the unrounded rate, 22050.5 * 2 = 44101, while the rate field itself
  // is cut to 22050.
  EXPECT_EQ(u32(odd, 28), 44101u);
  EXPECT_EQ(u32(odd, 4), 38u);
  EXPECT_EQ(u32(odd, 40), 2u);
}

TEST(AudioWAV, SampleConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    bool normalize;
    std::vector<std::int16_t> out;
  };
  // Scaling is by 32767 and truncates: 0.5 gives 16383.5, stored as 16383. Normalizing divides by
  // the peak, so 0.25 with a peak of 0.5 becomes 0.5. Out-of-range input is clamped, silence stays
  // zero, and NaN becomes 0 without affecting the peak.
  const Case cases[] = {
      {{0.5f, -0.5f}, false, {16383, -16383}}, {{0.25f, -0.5f}, true, {16383, -32767}},
      {{2.0f, -3.0f}, false, {32767, -32767}}, {{0, 0, 0}, true, {0, 0, 0}},
      {{nan, 0.5f}, false, {0, 16383}},        {{nan, 0.25f, -0.5f}, true, {0, 16383, -32767}},
  };
  for (const Case& c : cases) EXPECT_EQ(samplesOf(data(c.in, 16000, c.normalize)), c.out);
}

TEST(AudioWAV, RatesTheHeaderCannotHoldAreRefused) {
  EXPECT_THROW(data({}, -1, false), corvane::AudioWAVError);
  // The rate alone would fit 32 unsigned bits, but twice it, the byte rate, is 2^32.
  EXPECT_THROW(data({}, 2147483648.0, false), corvane::AudioWAVError);
  EXPECT_THROW(data({}, std::nan(""), false), corvane::AudioWAVError);
}

}  // namespace
