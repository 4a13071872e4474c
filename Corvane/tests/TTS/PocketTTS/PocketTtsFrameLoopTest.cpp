#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "Corvane/TTS/PocketTTS/SeededRNG.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsFrameStream.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesisLoop.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandIns.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsTestSupport.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using pockettest::processingMessage;
namespace synth = PocketTtsSynthesizer;

// The expected counts follow one rule: the step whose logit lies above -4.0 is the end of speech,
// and the chunk then holds that step + framesAfterEos + 2 frames, cut off at maxFrames. With the
// end at step 1 and one frame after it, that gives 1 + 1 + 2 = 4. With the end at step 3 and three
// frames after it, the rule gives 8, but the cap of 6 wins.
TEST(PocketTtsFrameLoop, EndOfSpeechAndTheFrameCapEndAChunk) {
  struct Case {
    const char* name;
    std::vector<float> logits;  // per step; the last repeats
    int framesAfterEos;
    int maxFrames;
    int expectedFrames;
  };
  const std::vector<Case> cases = {
      {"exactly the threshold is not the end", {-4.0f}, 1, 30, 30},
      {"just above it is", {-10.0f, -3.99f}, 1, 30, 4},
      {"a NaN logit is not the end", {std::nanf("")}, 1, 12, 12},
      {"end at step 0, long text", {0.0f}, 1, 30, 3},
      {"end at step 0, short text", {0.0f}, 3, 30, 5},
      {"the cap falls inside the frames after the end", {-10, -10, -10, 0}, 3, 6, 6},
      {"no end of speech runs to the cap", {-10.0f}, 1, 100, 100},
  };
  for (const Case& c : cases) {
    std::vector<int> emitted;
    std::optional<int> eos;
    const bool finished = PocketTtsSynthesizer::runChunkSteps(
        c.maxFrames, c.framesAfterEos,
        [&](int step) {
          // Steps past the end of the list take its last logit, so a single entry describes a
          // whole run.
          const float logit = c.logits[std::min<std::size_t>(step, c.logits.size() - 1)];
          return PocketTtsSynthesizer::ChunkStep{logit, [step] { return std::vector<float>(32, float(step)); }};
        },
        [&](int step) { eos = step; },
        [&](const std::vector<float>& latent, int step) {
          // The value written into the latent is its own step number, so a latent handed over with
          // the wrong step shows up here.
          EXPECT_EQ(latent[0], float(step));
          emitted.push_back(step);
        });
    // Reaching the cap without an end of speech counts as finished too, not as a failure.
    EXPECT_TRUE(finished) << c.name;
    EXPECT_EQ(static_cast<int>(emitted.size()), c.expectedFrames) << c.name;
    for (int step = 0; step < static_cast<int>(emitted.size()); ++step) EXPECT_EQ(emitted[step], step) << c.name;
  }
}

TEST(PocketTtsFrameLoop, TheFlowDecoderTurnsTheTransformerOutputAndSeededNoiseIntoALatent) {
  vesk::testing::TempDir dir;
  const auto named =
      MLModel::load(vesk::testing::writeCompiledModel(dir / "flow.mlmodelc", pocketTtsFlowDecoderGraph()));
  const auto renamed =
      MLModel::load(vesk::testing::writeCompiledModel(dir / "other.mlmodelc", pocketTtsFlowDecoderGraph("var_77")));
  MLMultiArray transformerOut({1, 1, 1024}, MLMultiArrayDataType::float32);
  // Each value equals its index, so the decoded latent shows which inputs it came from: with no
  // noise it is the first 32 values, unchanged.
  for (int index = 0; index < 1024; ++index) transformerOut.setValue(index, index);

  // No temperature, no noise, whatever the seed; the generator still draws its 64 values.
  PocketTts::SeededRNG rng(5), expected(5);
  const std::vector<float> latent = synth::flowDecode(transformerOut, 0.0f, *named, rng);
  // The second generator makes the same draw by hand. Equal states afterwards prove that a
  // temperature of zero does not shorten the random sequence, which would shift the noise of later
  // frames.
  PocketTts::sampleGaussianNoise(32, 0.0f, expected);
  EXPECT_EQ(rng.state(), expected.state());
  ASSERT_EQ(latent.size(), 32u);
  for (int index = 0; index < 32; ++index) EXPECT_EQ(latent[index], float(index));

  // The noise of one seed, whichever name the single output has.
  PocketTts::SeededRNG first(9), second(9);
  const std::vector<float> noisy = synth::flowDecode(transformerOut, 0.7f, *named, first);
  EXPECT_EQ(synth::flowDecode(transformerOut, 0.7f, *renamed, second), noisy);
  EXPECT_NE(noisy, latent);
  EXPECT_NEAR(noisy[3], 3.0f, 0.01f);

  MLMultiArray shortOutput({1, 1, 1000}, MLMultiArrayDataType::float32);
  EXPECT_EQ(processingMessage([&] { synth::flowDecode(shortOutput, 0.7f, *named, first); }),
            "model output holds 1000 values, expected at least 1024");
}

// Both array builders take the first 32 values of a longer vector, and a BOS vector shorter than
// that is refused.
TEST(PocketTtsFrameLoop, StartSequencesAndTheBosArray) {
  const auto nan = synth::createNaNSequence();
  EXPECT_EQ(nan->shape(), (std::vector<std::int64_t>{1, 1, 32}));
  // The bits are compared because a NaN is unequal to itself, so an ordinary float comparison
  // would fail even on the right value. 0x7FC00000 is the float32 quiet NaN.
  for (int index = 0; index < 32; ++index)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(nan->data<float>()[index]), 0x7FC00000u);
  std::vector<float> bos(40);
  for (int index = 0; index < 40; ++index) bos[index] = 0.5f * index;
  const auto array = synth::createBosEmbedding(bos);
  EXPECT_EQ(array->shape(), std::vector<std::int64_t>{32});
  // The last value kept is 0.5 * 31 = 15.5; the eight values after it are dropped.
  EXPECT_EQ(array->data<float>()[31], 15.5f);
  EXPECT_EQ(synth::createSequenceFromLatent(bos)->data<float>()[1], 0.5f);
  EXPECT_EQ(processingMessage([] { synth::createBosEmbedding(std::vector<float>(31)); }),
            "BOS embedding has 31 floats, expected 32");
}

// Builds a tiny frame that can be told apart by its frameIndex, which is all the stream tests look
// at.
PocketTtsSynthesizer::AudioFrame frameNumber(int index) {
  return {std::vector<float>(4, float(index)), index, 0, 1, {}};
}

// Finishing does not discard what is already queued. A yield after the end returns false and its
// frame is never delivered, and the termination handler runs once although finish is called twice.
TEST(PocketTtsFrameLoop, AStreamEndsOnceAndItsErrorFollowsTheFramesBeforeIt) {
  auto channel = std::make_shared<PocketTtsFrameChannel>();
  int terminations = 0;
  channel->setOnTermination([&] { ++terminations; });
  PocketTtsFrameStream stream = PocketTtsFrameStream::sharing(channel);
  EXPECT_TRUE(channel->yield(frameNumber(0)));
  EXPECT_TRUE(channel->yield(frameNumber(1)));
  channel->finish(std::make_exception_ptr(std::runtime_error("broken")));
  channel->finish();  // only the first end counts
  EXPECT_FALSE(channel->yield(frameNumber(2)));
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(stream.next()->frameIndex, 0);
  EXPECT_EQ(stream.next()->frameIndex, 1);
  // The error is delivered a single time; the call after it reports a plain end of stream.
  EXPECT_THROW(stream.next(), std::runtime_error);
  EXPECT_FALSE(stream.next());
}

// The flag and the counter are declared outside the inner block because the thread uses them by
// reference until it is joined at the end of that block.
TEST(PocketTtsFrameLoop, LettingGoOfAStreamStopsAndJoinsItsProducer) {
  auto channel = std::make_shared<PocketTtsFrameChannel>();
  std::atomic<bool> stop = false;
  channel->setOnTermination([&] { stop = true; });
  std::atomic<int> produced = 0;
  {
    PocketTtsFrameStream stream = PocketTtsFrameStream::owningProducer(channel, std::thread([&, channel] {
                                                                         // The loop has no other exit than the flag, so the
                                                                         // join could not return if dropping the stream did
                                                                         // not run the termination handler first.
                                                                         while (!stop) {
                                                                           channel->yield(frameNumber(produced++));
                                                                           std::this_thread::yield();
                                                                         }
                                                                       }));
    // The thread may not have produced anything yet, so next has to wait for a frame instead of
    // reporting an empty stream.
    EXPECT_TRUE(stream.next());
  }  // the producer was told to stop and has been joined
  const int final = produced;
  EXPECT_TRUE(stop);
  EXPECT_EQ(produced, final);
}

}  // namespace
}  // namespace corvane
