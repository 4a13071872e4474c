#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace streaming = corvane::standin::streaming;

namespace {

// An encoder output [1, 129, frames] whose frame t is loud in band `bands[t]` (silent
// for -1).
std::shared_ptr<MLMultiArray> encoderFrames(const std::vector<int>& bands) {
  const auto frames = static_cast<int64_t>(bands.size());
  auto output = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 129, frames}, MLMultiArrayDataType::float32);
  for (int64_t t = 0; t < frames; ++t) {
    for (int64_t b = 0; b < 128; ++b) output->setValue({0, b, t}, -16.0);
    if (bands[static_cast<std::size_t>(t)] >= 0) output->setValue({0, bands[static_cast<std::size_t>(t)], t}, 3.0);
  }
  return output;
}

class RnntDecoderTest : public ::testing::Test {
 protected:
  RnntDecoder decoder(bool fused = false, streaming::ModelOptions options = {}) {
    const auto folder = dir / ("bundle" + std::to_string(bundles++));
    streaming::writeEouBundle(folder, 4, streaming::bandPieces({}), options);
    return RnntDecoder(MLModel::load(folder / "decoder.mlmodelc"), MLModel::load(folder / "joint_decision.mlmodelc"),
                       fused ? MLModel::load(folder / "decoder_joint_decision_fused.mlmodelc") : nullptr);
  }

  vesk::testing::TempDir dir;
  int bundles = 0;
};

}  // namespace

TEST_F(RnntDecoderTest, DecodesTokensUntilTheEndOfUtterance) {
  RnntDecoder rnnt = decoder();
  const auto frames = encoderFrames({70, 70, -1, 74, streaming::eouBand, 78});
  const auto result = rnnt.decodeWithEOU(*frames, 0, 0, std::nullopt);
  // The held tone is one token; the end of utterance stops before frame 5.
  EXPECT_EQ(result.tokenIds, (std::vector<int64_t>{70, 74}));
  EXPECT_EQ(result.tokenFrames, (std::vector<int>{0, 3}));
  EXPECT_TRUE(result.eouDetected);
  EXPECT_EQ(rnnt.lastToken(), 74);

  // The state carries into the next chunk: 74 again is not repeated.
  const auto next = rnnt.decodeWithEOU(*encoderFrames({74, 82}), 0, 0, 2);
  EXPECT_EQ(next.tokenIds, (std::vector<int64_t>{82}));
  EXPECT_FALSE(next.eouDetected);
}

TEST_F(RnntDecoderTest, BoundsSkipsAndTheSymbolLimit) {
  RnntDecoder rnnt = decoder();
  const auto frames = encoderFrames({70, 74, 78});
  // A limit beyond the output decodes every frame; a time offset changes nothing.
  EXPECT_EQ(rnnt.decodeWithEOU(*frames, 12345, 0, 10).tokenIds, (std::vector<int64_t>{70, 74, 78}));
  rnnt.resetState();
  EXPECT_EQ(rnnt.decodeWithEOU(*frames, 0, 1, 2).tokenIds, (std::vector<int64_t>{74}));

  // Skipping to the bound or past it decodes nothing and leaves the state alone.
  const auto h = rnnt.hState();
  const auto empty = rnnt.decodeWithEOU(*frames, 0, 2, 2);
  EXPECT_TRUE(empty.tokenIds.empty());
  EXPECT_FALSE(empty.eouDetected);
  EXPECT_EQ(rnnt.hState(), h);

  // An end of utterance on the first query returns nothing and leaves the state.
  const auto eou = rnnt.decodeWithEOU(*encoderFrames({streaming::eouBand, 70}), 0, 0, std::nullopt);
  EXPECT_TRUE(eou.tokenIds.empty());
  EXPECT_TRUE(eou.eouDetected);
  EXPECT_EQ(rnnt.hState(), h);
  EXPECT_EQ(rnnt.lastToken(), 74);

  // A joint that keeps answering a token gives it twice for the frame, then moves on.
  rnnt.resetState();
  const auto repeated = rnnt.decodeWithEOU(*encoderFrames({streaming::repeatBand, 70}), 0, 0, std::nullopt);
  EXPECT_EQ(repeated.tokenIds, (std::vector<int64_t>{streaming::repeatBand, streaming::repeatBand, 70}));
  EXPECT_EQ(repeated.tokenFrames, (std::vector<int>{0, 0, 1}));
}

TEST_F(RnntDecoderTest, AMultiStepDecoderOutputIsReadAtItsLastStep) {
  RnntDecoder rnnt = decoder(false, {.twoStepDecoder = true});
  // Were the first step read, the joint would not see the token it was fed and would
  // give each token twice.
  EXPECT_EQ(rnnt.decodeWithEOU(*encoderFrames({70, 74}), 0, 0, std::nullopt).tokenIds, (std::vector<int64_t>{70, 74}));
}

TEST_F(RnntDecoderTest, TheFusedModelReplacesBothModels) {
  RnntDecoder reference = decoder();
  RnntDecoder fused = decoder(true);
  EXPECT_TRUE(fused.usesFusedModel());
  const auto frames = encoderFrames({70, -1, 74, 74, 78});
  EXPECT_EQ(fused.decodeWithEOU(*frames).tokenIds, reference.decodeWithEOU(*frames).tokenIds);
  // The fused stand-in counts its accepted steps by 1000: no reference decoder call ran.
  EXPECT_EQ(fused.hState()->value(0), 3000.0);
  // The state after a token is the one the step that chose it computed, from the token
  // fed before it.
  EXPECT_EQ(fused.cState()->value(0), 74.0);
}

TEST_F(RnntDecoderTest, AFailedStepLeavesTheStateOfBeforeTheCall) {
  // The reference decodes the same frames with a joint that never fails.
  const auto frames = encoderFrames({70, 74, streaming::flakyBand, 78});
  RnntDecoder reference = decoder();
  const auto expected = reference.decodeWithEOU(*frames);

  RnntDecoder flaky = decoder(false, {.flakyFailureRate = 0.9f});
  const auto hBefore = flaky.hState();
  RnntDecoder::DecodeResult result;
  const int failures = streaming::retryUntilDecoded([&] { result = flaky.decodeWithEOU(*frames); },
                                                    [&] {
                                                      // Tokens 70 and 74 were decoded before the failure;
                                                      // none of that stays.
                                                      EXPECT_EQ(flaky.hState(), hBefore);
                                                      EXPECT_EQ(flaky.lastToken(), RnntDecoder::blankId);
                                                    });
  ASSERT_GT(failures, 0) << "the flaky joint never failed";
  EXPECT_EQ(result, expected);
  EXPECT_EQ(flaky.hState()->value(0), reference.hState()->value(0));
  EXPECT_EQ(flaky.lastToken(), reference.lastToken());
}

TEST(RnntDecoderErrorTest, NamesTheMissingOutput) {
  const RnntDecoderError error = RnntDecoderError::missingOutput("h_out");
  EXPECT_EQ(error.kind(), RnntDecoderErrorKind::missingOutput);
  EXPECT_EQ(error.message(), "h_out");
  EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: h_out");
}
