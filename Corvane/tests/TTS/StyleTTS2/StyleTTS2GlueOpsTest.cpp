/*
 * Checks the arithmetic around the StyleTTS2 models on inputs small enough to work out by hand.
 * The noise generator and the noise levels are held to fixed numbers. The glue operations follow
 * the path from duration logits to frames per token, then to an alignment matrix that spreads
 * token features over frames, though each step gets its own hand-written input. Malformed shapes
 * and sizes must throw, while empty input gives empty output. The last test fixes the wording of
 * the errors.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2DiffusionSchedule.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace {

using corvane::SeededGaussianNoise;
using corvane::StyleTTS2Error;
namespace GlueOps = corvane::StyleTTS2GlueOps;
using Floats = std::vector<float>;

// The generator is taken by value, so drawing here leaves the caller's own state where it was.
std::vector<float> noiseDraws(SeededGaussianNoise source, int count) {
  std::vector<float> values;
  for (int i = 0; i < count; ++i) values.push_back(source.nextGaussian());
  return values;
}

TEST(SeededGaussianNoise, ReproducesTheSplitMixBoxMullerSequence) {
  // Written out by an independent Python rendering of the generator (SplitMix64, uniform
  // from the top 53 bits, the cosine half of Box–Muller in double precision).
  SeededGaussianNoise source(42);
  const std::vector<std::uint32_t> expectedBits{0x3ed45626, 0xbf6452a8, 0x3fdd634e, 0x3f0badc8, 0xbf8a4af9};
  // Bit patterns are compared, so there is no tolerance: a different order of draws or a different
  // rounding to float fails. The first, 0x3ed45626, is about 0.4147.
  for (std::uint32_t bits : expectedBits) EXPECT_EQ(std::bit_cast<std::uint32_t>(source.nextGaussian()), bits);
  // SplitMix64 adds 0x9E3779B97F4A7C15 to its state at each draw. Five samples make ten draws, and
  // 42 plus ten times that constant, modulo 2^64, is this value.
  EXPECT_EQ(source.state(), 0x2e2ac13ef8e8d8fcull);  // two draws per sample

  // Seed 0 stands for 0xDEADBEEFCAFEBABE; one seed, one sequence.
  EXPECT_EQ(noiseDraws(SeededGaussianNoise(0), 8), noiseDraws(SeededGaussianNoise(0xDEADBEEFCAFEBABEull), 8));
  EXPECT_NE(noiseDraws(SeededGaussianNoise(1), 8), noiseDraws(SeededGaussianNoise(2), 8));
}

TEST(SeededGaussianNoise, AnArrayIsThatManySingleDraws) {
  SeededGaussianNoise arrays(7), singles(7);
  EXPECT_TRUE(arrays.nextGaussianArray(0).empty());
  EXPECT_EQ(arrays.state(), SeededGaussianNoise(7).state());
  EXPECT_EQ(arrays.nextGaussianArray(5), noiseDraws(singles, 5));
  // The comparison above advanced only a copy of singles, so its five draws are repeated here
  // before the states can agree.
  for (int i = 0; i < 5; ++i) singles.nextGaussian();
  EXPECT_EQ(arrays.state(), singles.state());
}

TEST(StyleTTS2DiffusionSchedule, KarrasLevelsFallToTheMinimumThenZero) {
  namespace C = corvane::StyleTTS2Constants;
  const std::vector<double> sigmas =
      corvane::StyleTTS2DiffusionSchedule::karrasSigmas(C::diffusionSteps, C::sigmaMin, C::sigmaMax, C::rhoSchedule);
  // With an exponent of 9 the middle level can be checked by hand: 3^(1/9) is about 1.1298 and
  // 0.0001^(1/9) about 0.3594, their mean is 0.7446, and 0.7446^9 is about 0.0704.
  const std::vector<double> expected{3.0, 0.5579, 0.07036, 0.004758, 0.0001};
  ASSERT_EQ(sigmas.size(), 6u);
  // The ratio is tested because the levels span more than four orders of magnitude; an absolute
  // tolerance of 2e-4 would let the last one, 0.0001, pass as zero.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i] / expected[i], 1.0, 2e-4) << i;
  EXPECT_EQ(sigmas[5], 0.0);
  // A single step has no interval to interpolate over, since the spacing divides by the number of
  // steps less one.
  EXPECT_THROW(corvane::StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.1, 1, 9), std::invalid_argument);
}

std::shared_ptr<platform::ml::MLMultiArray> durationLogits(std::vector<std::int64_t> shape,
                                                           const std::vector<double>& values) {
  auto array =
      std::make_shared<platform::ml::MLMultiArray>(std::move(shape), platform::ml::MLMultiArrayDataType::float16);
  // Values are written by flat index, the last axis running fastest. An empty list is enough where
  // only the shape matters.
  for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

TEST(StyleTTS2GlueOps, RoundsDurationsFromTheSigmoidSumOfEachToken) {
  // Sigmoid sums 2.5 (five zeros), 0.4 (0.4 = σ(−0.405)), 3.5 and a very negative token.
  const double low = -0.4054651;                                          // σ = 0.4
  const auto array = durationLogits({1, 4, 5}, {0,   0,   0,   0,   0,    //
                                                low, -30, -30, -30, -30,  //
                                                30,  30,  30,  0,   -30,  //
                                                -30, -30, -30, -30, -30});
  // 2.5 becomes 3, so halves round up and not to the even neighbour, and sums that round to 0 are
  // raised to 1 so that no token vanishes. The third token needs single precision, where σ(30) is
  // exactly 1; in double precision its sum falls just below 3.5 and would round to 3.
  EXPECT_EQ(GlueOps::roundDurations(*array), (std::vector<int>{3, 1, 4, 1}));
  EXPECT_TRUE(GlueOps::roundDurations(*durationLogits({1, 0, 5}, {})).empty());

  try {
    GlueOps::roundDurations(*durationLogits({4, 5}, {}));
    FAIL() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
    EXPECT_EQ(std::string(error.what()),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [4, 5]");
  }
}

TEST(StyleTTS2GlueOps, AlignsTransposesDelaysAndBlends) {
  const GlueOps::Alignment alignment = GlueOps::buildAlignmentMatrix(std::vector<int>{2, 1});
  EXPECT_EQ(alignment.totalFrames, 3);
  // One row per token and one column per frame: token 0 holds frames 0 and 1, token 1 holds frame
  // 2. Each column has a single 1.
  EXPECT_EQ(alignment.matrix, (Floats{1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(GlueOps::buildAlignmentMatrix(std::vector<int>{}).totalFrames, 0);
  EXPECT_TRUE(GlueOps::buildAlignmentMatrix(std::vector<int>{}).matrix.empty());

  // Two channels over two tokens, spread over three frames: each frame takes its token's column.
  EXPECT_EQ(GlueOps::matmulAligned(Floats{1, 2, 3, 4}, 2, 2, alignment.matrix, 3), (Floats{1, 1, 2, 3, 3, 4}));
  EXPECT_EQ(GlueOps::transposeLast2D(Floats{1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 4, 2, 5, 3, 6}));
  // Each channel moves one frame later, repeating its first value and dropping its last. The
  // second row starts 4, 4, so nothing leaks in from the channel before it.
  EXPECT_EQ(GlueOps::hifiganShift(Floats{1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 1, 2, 4, 4, 5}));
  EXPECT_EQ(GlueOps::hifiganShift(Floats{7, 8}, 2, 1), (Floats{7, 8}));
  EXPECT_TRUE(GlueOps::hifiganShift(Floats{}, 0, 0).empty());
  EXPECT_THROW(GlueOps::hifiganShift(Floats{1, 2, 3}, 2, 2), std::invalid_argument);
  EXPECT_THROW(GlueOps::matmulAligned(Floats{1, 2, 3}, 2, 2, alignment.matrix, 3), std::invalid_argument);

  Floats predicted(256), reference(256);
  // Opposite ramps make each output value show both its source vector and its index.
  for (int i = 0; i < 256; ++i) predicted[i] = static_cast<float>(i), reference[i] = static_cast<float>(-i);
  const auto fromPrediction = GlueOps::blendStyle(predicted, reference, 1, 1);
  EXPECT_EQ(fromPrediction.ref128, Floats(predicted.begin(), predicted.begin() + 128));
  EXPECT_EQ(fromPrediction.s128, Floats(predicted.begin() + 128, predicted.end()));
  const auto fromReference = GlueOps::blendStyle(predicted, reference, 0, 0);
  EXPECT_EQ(fromReference.ref128, Floats(reference.begin(), reference.begin() + 128));
  EXPECT_EQ(fromReference.s128, Floats(reference.begin() + 128, reference.end()));
  // The first weight goes to the first half and the second to the other, each being the share of
  // the prediction. Here ref128[100] is 25 - 75 = -50, and s128[10], taken from index 138, is
  // 103.5 - 34.5 = 69. Unequal weights expose a swap, which would turn these into 50 and -69.
  const auto mixed = GlueOps::blendStyle(predicted, reference, 0.25f, 0.75f);
  EXPECT_FLOAT_EQ(mixed.ref128[100], 0.25f * 100 - 0.75f * 100);
  EXPECT_FLOAT_EQ(mixed.s128[10], 0.75f * 138 - 0.25f * 138);
  EXPECT_THROW(GlueOps::blendStyle(Floats(128), reference, 0, 0), std::invalid_argument);
}

TEST(StyleTTS2Error, DescribesEachCase) {
  // textTooLong is told the largest bucket by its caller, whereas noBucketAvailable gets only the
  // token count and supplies the 256 itself.
  const std::vector<std::pair<StyleTTS2Error, std::string>> cases{
      {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
      {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad graph"),
       "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad graph)"},
      {StyleTTS2Error::downloadFailed("timeout"), "StyleTTS2 download failed: timeout"},
      {StyleTTS2Error::unsupportedReferenceAudio("no file"), "StyleTTS2 reference audio could not be loaded: no file"},
      {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
      {StyleTTS2Error::noBucketAvailable(300), "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
      {StyleTTS2Error::phonemizationFailed("x"), "StyleTTS2 phonemization failed: x"},
      {StyleTTS2Error::inferenceFailed("bert", "no output value"), "StyleTTS2 bert inference failed: no output value"},
      {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
}

}  // namespace
