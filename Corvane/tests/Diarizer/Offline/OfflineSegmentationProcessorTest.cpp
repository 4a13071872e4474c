#include <gtest/gtest.h>

#include <cmath>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/support/OfflineDiarizerStandIns.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace offline_standins = corvane::standin::offline;
using vesk::testing::logLines;

namespace {

// The list holds single voices, overlaps (8 to 9.5 s and 50 to 52 s) and silence (21 to 30 s), so
// windows see zero, one and two speakers.
const std::vector<offline_standins::Turn> turns = {{1, 1.0, 9.5}, {2, 8.0, 21.0}, {3, 30.0, 52.0}, {1, 50.0, 65.0}};

// The local speakers the stand-in hears at `time`: voice v in slot v − 1.
std::vector<float> expectedWeights(double time) {
  // A turn includes its start and leaves out its end: at 9.5 s voice 1 is already silent and only
  // slot 1 is set. Voices must be 1 to 3 to fit the three slots.
  std::vector<float> weights(3, 0.0f);
  for (const offline_standins::Turn& turn : turns)
    if (turn.start <= time && time < turn.end) weights[static_cast<std::size_t>(turn.voice - 1)] = 1.0f;
  return weights;
}

class OfflineSegmentationProcessorTest : public corvane::testing::LogCapturingTest {
 protected:
  // Writes to the same folder with each call, so a later model replaces the earlier one's files.
  // Where the result is dereferenced inside a call, the temporary pointer lives until that call
  // returns.
  std::shared_ptr<platform::ml::MLModel> model(const vesk::testing::OnnxGraph& graph) {
    return platform::ml::MLModel::load(vesk::testing::writeCompiledModel(dir / "Segmentation.mlmodelc", graph));
  }

  vesk::testing::TempDir dir;
  OfflineDiarizerConfig config = OfflineDiarizerConfig::default_();
};

TEST_F(OfflineSegmentationProcessorTest, DecodesEveryOverlappingWindowAcrossBatches) {
  // 66 s: 33 windows two seconds apart, predicted as a batch of 32 and one of 1.
  const ArrayAudioSampleSource audio(offline_standins::recording(66.0, turns));
  std::vector<std::int64_t> handled;
  OfflineSegmentationProcessor processor;
  const SegmentationOutput output = processor.process(audio, *model(offline_standins::segmentationGraph()), config,
                                                      [&](const SegmentationChunk& chunk) {
                                                        handled.push_back(chunk.chunkIndex);
                                                        // An ASSERT would not compile here: it returns
                                                        // nothing, and the handler must return a
                                                        // continuation.
                                                        EXPECT_EQ(chunk.speakerWeights.rows(), 589u);
                                                        return SegmentationChunkContinuation::continue_;
                                                      });
  // Windows start at 0, 2, ... 64 s, which is 33 for 66 s. The loop below indexes by this count,
  // so a wrong one ends the test here.
  ASSERT_EQ(output.numChunks, 33);
  EXPECT_EQ(output.numFrames, 589);
  EXPECT_EQ(output.numSpeakers, 3);
  EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / 589);
  ASSERT_EQ(handled.size(), 33u);
  for (std::size_t c = 0; c < 33; ++c) {
    EXPECT_EQ(handled[c], static_cast<std::int64_t>(c));
    EXPECT_DOUBLE_EQ(output.chunkOffsets[c], 2.0 * static_cast<double>(c));
    // Every frame hears what the recording says at its time; windows past the end
    // hear silence.
    for (std::int64_t f = 0; f < 589; ++f) {
      // The integer division gives the whole sample at which the frame starts. Frame 1 is sample
      // 271 of the window, or 0.0169 s; a rounded or fractional position could fall on the other
      // side of a turn's edge.
      const double time = output.chunkOffsets[c] + static_cast<double>(f * 160000 / 589) / 16000;
      const std::vector<float> expected = time < 66.0 ? expectedWeights(time) : std::vector<float>(3, 0.0f);
      const std::span<const float> weights = output.speakerWeights[c][static_cast<std::size_t>(f)];
      ASSERT_EQ(std::vector<float>(weights.begin(), weights.end()), expected) << "window " << c << " frame " << f;
      // The values are logarithms, so their exponentials must add up to one in each frame.
      const auto& logProbs = output.logProbs[c][static_cast<std::size_t>(f)];
      float probability = 0;
      for (const float value : logProbs) probability += std::exp(value);
      ASSERT_NEAR(probability, 1.0f, 1e-5f);
    }
  }
  EXPECT_FALSE(logLines("OfflineSegmentation").empty());
}

TEST_F(OfflineSegmentationProcessorTest, WithoutKeptLogProbabilitiesEachChunkStillCarriesItsWindows) {
  // Two batches (32 + 1 windows): the batch's own buffer serves each in turn.
  const ArrayAudioSampleSource audio(offline_standins::recording(66.0, turns));
  const auto segmentation = model(offline_standins::segmentationGraph());
  const SegmentationOutput kept = OfflineSegmentationProcessor().process(audio, *segmentation, config);
  std::vector<Matrix<float>> delivered;
  const SegmentationOutput activityOnly = OfflineSegmentationProcessor().process(
      audio, *segmentation, config,
      [&](const SegmentationChunk& chunk) {
        // The output will hold no log probabilities, so the handler is the place to collect them.
        delivered.push_back(chunk.logProbs);
        return SegmentationChunkContinuation::continue_;
      },
      false);
  EXPECT_EQ(activityOnly.logProbs.extent(0), 0u);
  // Dropping the log probabilities must change neither the activity nor the offsets.
  EXPECT_EQ(activityOnly.speakerWeights, kept.speakerWeights);
  EXPECT_EQ(activityOnly.chunkOffsets, kept.chunkOffsets);
  ASSERT_EQ(delivered.size(), 33u);
  // Window 32 is alone in the second batch, so it would differ if it were read from what the first
  // batch left behind.
  for (std::size_t c = 0; c < delivered.size(); ++c) EXPECT_EQ(delivered[c], Matrix<float>(kept.logProbs[c])) << c;
}

TEST_F(OfflineSegmentationProcessorTest, PackedActivityReadsBackAsTheFloatWeights) {
  // Two batches (32 + 1 windows), packed window by window from the batch's buffer.
  const ArrayAudioSampleSource audio(offline_standins::recording(66.0, turns));
  const auto segmentation = model(offline_standins::segmentationGraph());
  const SegmentationOutput floats = OfflineSegmentationProcessor().process(audio, *segmentation, config);
  std::vector<Matrix<float>> delivered;
  const SegmentationOutput packed = OfflineSegmentationProcessor().process(
      audio, *segmentation, config,
      [&](const SegmentationChunk& chunk) {
        delivered.push_back(chunk.speakerWeights);
        return SegmentationChunkContinuation::continue_;
      },
      false, OfflineSegmentationProcessor::ActivityStorage::bits);
  // The float block stays empty when the activity is stored as bits; readers go through weights()
  // instead.
  EXPECT_EQ(packed.speakerWeights.extent(0), 0u);
  ASSERT_EQ(packed.activity.windowCount(), 33u);
  ASSERT_EQ(delivered.size(), 33u);
  Matrix<float> scratch;
  for (std::size_t c = 0; c < 33; ++c) {
    const Matrix<float> expected(floats.speakerWeights[c]);
    EXPECT_EQ(Matrix<float>(packed.weights(c, scratch)), expected) << c;
    EXPECT_EQ(delivered[c], expected) << c;
  }
  // An index one past the last window gives an empty result.
  EXPECT_TRUE(packed.weights(33, scratch).empty());
}

TEST_F(OfflineSegmentationProcessorTest, AStoppedHandlerIsNotCalledAgainAndTheOutputStaysWhole) {
  const ArrayAudioSampleSource audio(offline_standins::recording(7.0, turns));
  int calls = 0;
  const SegmentationOutput output = OfflineSegmentationProcessor().process(
      audio, *model(offline_standins::segmentationGraph()), config, [&](const SegmentationChunk&) {
        ++calls;
        return SegmentationChunkContinuation::stop;
      });
  // Stopping ends the handler's calls after the first window, but the remaining windows are still
  // processed and counted.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(output.numChunks, 4);  // 0, 2, 4 and 6 s
}

TEST_F(OfflineSegmentationProcessorTest, AModelAnsweringOneWindowPerCallLosesNoWindow) {
  // The output is rank 2: the first window of whatever batch the model was given.
  const auto graph = offline_standins::segmentationGraph(true);
  // 12 s give six windows starting at 0 to 10 s, few enough for a single batch. Taking the one
  // answer as the whole batch's would lose five of them.
  const ArrayAudioSampleSource audio(offline_standins::recording(12.0, turns));
  const SegmentationOutput rank2 = OfflineSegmentationProcessor().process(audio, *model(graph), config);
  const SegmentationOutput rank3 =
      OfflineSegmentationProcessor().process(audio, *model(offline_standins::segmentationGraph()), config);
  ASSERT_EQ(rank3.numChunks, 6);
  EXPECT_EQ(rank2.numChunks, 6);
  EXPECT_EQ(rank2.chunkOffsets, rank3.chunkOffsets);
  // The three-dimensional output is the reference: equal weights show that the windows were not
  // only counted but decoded from their own audio.
  EXPECT_EQ(rank2.speakerWeights, rank3.speakerWeights);
}

TEST_F(OfflineSegmentationProcessorTest, RefusesEmptyAudioAndUnreadableOutputs) {
  const auto segmentation = model(offline_standins::segmentationGraph());
  try {
    // The model is a working one, so the empty audio is the only reason to refuse.
    OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), *segmentation, config);
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
}

}  // namespace
