/*
 * Checks how Supertonic-3 makes its starting noise: durations in seconds become a frame count,
 * Box-Muller turns uniform draws into normal values, and a mask blanks what lies past each item's
 * own end. The random source is passed in as a function, so a test can feed fixed draws or count
 * them. The last test covers the multi-array helpers with their size checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3LatentSampler.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {
namespace {

namespace Sampler = Supertonic3LatentSampler;

// With these sizes one latent frame spans 512 × 6 = 3,072 samples and has 24 × 6 = 144 channels.
Sampler::NoisyLatent sampleDefault(std::vector<float> durations, const Sampler::UniformSource& rng) {
  return Sampler::sampleNoisyLatent(durations, 44100, 512, 6, 24, rng);
}

TEST(Supertonic3LatentSampler, SizesTheLatentFromTheLongestDuration) {
  // `length` is the frame count of the whole batch, set by the longest item; `ownLengths` says how
  // many of those frames belong to each item.
  struct Case {
    std::vector<float> durations;
    int length;
    std::vector<int> ownLengths;
  };
  // Frame counts round up: 44,100 / 3,072 is 14.4 and gives 15, and half a second, 22,050 samples,
  // gives 8. A duration below one sample and an empty batch both give length 0.
  const Case cases[] = {
      {{1.0f}, 15, {15}},  // 44,100 samples in frames of 3,072
      {{0.05f}, 1, {1}},   // 2,205 samples
      {{1.0f, 0.5f}, 15, {15, 8}},
      {{0.00001f}, 0, {0}},  // less than one sample
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    int draws = 0;
    // Odd draws return 0.5 and even ones 0.25, so each value gets the same pair in a known order.
    const auto counting = [&] { return ++draws % 2 ? 0.5f : 0.25f; };
    const auto latent = sampleDefault(c.durations, counting);
    EXPECT_EQ(latent.dims.bsz, static_cast<int>(c.durations.size()));
    EXPECT_EQ(latent.dims.channels, 144);
    EXPECT_EQ(latent.dims.length, c.length);
    // Two draws per value, padded frames included: the batch of two takes 2 × 144 × 15 × 2 =
    // 8,640.
    EXPECT_EQ(draws, 2 * 144 * c.length * static_cast<int>(c.durations.size()));
    ASSERT_EQ(latent.noisyLatent.size(), c.durations.size() * 144 * c.length);
    for (std::size_t item = 0; item < c.durations.size(); ++item)
      for (int t = 0; t < c.length; ++t) {
        const bool valid = t < c.ownLengths[item];
        EXPECT_EQ(latent.latentMask[item * c.length + t], valid ? 1.0f : 0.0f);
        for (int channel : {0, 77, 143}) {
          // The layout is item, then channel, then frame, so neighbouring frames of one channel
          // lie side by side.
          const float value = latent.noisyLatent[(item * 144 + channel) * c.length + t];
          // u1 = 0.5, u2 = 0.25: cos(π/2) × √(2 ln 2) is 0 up to rounding.
          if (valid)
            EXPECT_NEAR(value, 0.0f, 1e-6f);
          else
            EXPECT_EQ(value, 0.0f);
        }
      }
  }
}

TEST(Supertonic3LatentSampler, BoxMullerWithAFlooredFirstDraw) {
  // u1 = 0 is lifted to 0.0001; u2 = 0: the largest magnitude, √(−2 ln 0.0001).
  const auto zeros = [] { return 0.0f; };
  const auto latent = sampleDefault({0.05f}, zeros);
  // With u2 = 0 the cosine is 1, which leaves the root of 18.42, about 4.292. The single frame is
  // valid, so no masked zeros appear among the values.
  for (const float value : latent.noisyLatent) EXPECT_NEAR(value, 4.2919f, 1e-3f);
  // The same seed gives the same noise; another seed other noise.
  const auto first = sampleDefault({0.5f}, Sampler::uniformSource(7)).noisyLatent;
  EXPECT_EQ(first, sampleDefault({0.5f}, Sampler::uniformSource(7)).noisyLatent);
  EXPECT_NE(first, sampleDefault({0.5f}, Sampler::uniformSource(8)).noisyLatent);
  EXPECT_NE(first, sampleDefault({0.5f}, Sampler::uniformSource()).noisyLatent);
  double sum = 0, squares = 0;
  // Half a second gives 8 valid frames, 1,152 values. That small sample needs loose tolerances,
  // and the fixed seed keeps the outcome the same from run to run.
  for (const float value : first) sum += value, squares += value * value;
  const double mean = sum / first.size();
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(squares / first.size() - mean * mean, 1.0, 0.1);
}

TEST(Supertonic3LatentSampler, RefusesSizesThatCannotMakeALatent) {
  const auto rng = Sampler::uniformSource(1);
  // Each triple sets one size to zero and keeps the others valid, so each size is tested by
  // itself.
  for (const auto& [baseChunk, compress, latentDim] : {std::tuple{0, 6, 24}, {512, 0, 24}, {512, 6, 0}})
    EXPECT_THROW(Sampler::sampleNoisyLatent(std::vector<float>{1.0f}, 44100, baseChunk, compress, latentDim, rng),
                 Supertonic3Error);
  // The last duration is finite, but 1e9 seconds would need about 1.4e10 frames, more than a
  // 32-bit count can hold.
  for (const float duration : {-1.0f, INFINITY, NAN, 1e9f})
    EXPECT_THROW(sampleDefault({duration}, rng), Supertonic3Error) << duration;
}

TEST(Supertonic3LatentSampler, MaskRows) {
  // Rows of four, one after another: length 2 gives two ones, length 7 is capped at four, and
  // length 0 leaves its row empty.
  EXPECT_EQ(Sampler::mask(std::vector<int>{2, 7, 0}, 4), (std::vector<float>{1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(Supertonic3MultiArray, BuildsCheckedInputsAndReadsAnyElementType) {
  const std::vector<float> five{1, 2, 3, 4, 5};
  try {
    Supertonic3MultiArray::makeFloat32(five, {1, 2, 3});
    // Reached only if the call above did not throw, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const Supertonic3Error& error) {
    EXPECT_STREQ(error.what(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [1, 2, 3]), got 5");
  }
  const std::vector<float> six{1, 2, 3, 4, 5, 6};
  const auto array = Supertonic3MultiArray::makeFloat32(six, {1, 2, 3});
  EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*array), six);
  const std::vector<std::int32_t> ints{1, 2};
  EXPECT_THROW(Supertonic3MultiArray::makeInt32(ints, {3}), Supertonic3Error);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(*Supertonic3MultiArray::makeInt32(ints, {2})),
            (std::vector<float>{1, 2}));
  platform::ml::MLMultiArray halves({3}, platform::ml::MLMultiArrayDataType::float16);
  platform::ml::MLMultiArray doubles({3}, platform::ml::MLMultiArrayDataType::float64);
  // These multiples of a half and a quarter are exact in both 16 and 64 bits, so the results can
  // be compared without a tolerance.
  for (int i = 0; i < 3; ++i) halves.setValue(i, 0.5 * i - 1), doubles.setValue(i, 0.25 * i);
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(halves), (std::vector<float>{-1, -0.5f, 0}));
  EXPECT_EQ(Supertonic3MultiArray::extractFloats(doubles), (std::vector<float>{0, 0.25f, 0.5f}));
}

}  // namespace
}  // namespace corvane
