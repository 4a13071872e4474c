#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/dsp/Float16.hpp"

using platform::dsp::Float16;

TEST(Float16, ConvertsWithRoundToNearestEven) {
  const struct {
    float value;
    uint16_t bits;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {65504.0f, 0x7bff},               // largest half
      {65520.0f, 0x7c00},               // rounds up to infinity
      {1.0f + 1.0f / 2048.0f, 0x3c00},  // tie, rounds to even (down)
      {1.0f + 3.0f / 2048.0f, 0x3c02},  // tie, rounds to even (up)
      {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},  // half of it: tie to even zero
      {std::ldexp(1.5f, -25), 0x0001},
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::numeric_limits<float>::infinity(), 0x7c00},
      {-std::numeric_limits<float>::infinity(), 0xfc00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Float16(c.value).bits, c.bits);
    Float16 bulk;
    platform::dsp::convertFloat32ToFloat16(&c.value, &bulk, 1);
    EXPECT_EQ(bulk.bits, c.bits);
  }
  EXPECT_TRUE(std::isnan(Float16(std::numeric_limits<float>::quiet_NaN()).toFloat()));
  EXPECT_EQ(Float16::fromBits(0x0001).toFloat(), std::ldexp(1.0f, -24));
  EXPECT_EQ(Float16::fromBits(0xfc00).toFloat(), -std::numeric_limits<float>::infinity());
}

// The vectorised bulk paths agree bit for bit with the scalar conversion, across a sweep
// of bit patterns that covers every exponent, and at lengths that leave a scalar tail.
TEST(Float16, BulkConversionMatchesScalar) {
  std::vector<float> values;
  for (uint32_t bits = 0; bits < 0xffffffffu - 0x00fff000u; bits += 0x00fff001u)
    values.push_back(std::bit_cast<float>(bits));
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  values.resize(values.size() + 5, 0.1f);  // a tail beyond the vector width
  std::vector<Float16> halves(values.size());
  platform::dsp::convertFloat32ToFloat16(values.data(), halves.data(), values.size());
  std::vector<float> back(values.size());
  platform::dsp::convertFloat16ToFloat32(halves.data(), back.data(), halves.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Float16 scalar(values[i]);
    if (std::isnan(values[i])) {
      EXPECT_TRUE(std::isnan(back[i]));
      continue;
    }
    ASSERT_EQ(halves[i].bits, scalar.bits) << "value " << values[i];
    ASSERT_EQ(std::bit_cast<uint32_t>(back[i]), std::bit_cast<uint32_t>(scalar.toFloat()));
  }
}
