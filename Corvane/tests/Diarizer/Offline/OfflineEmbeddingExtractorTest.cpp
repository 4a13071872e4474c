#include <gtest/gtest.h>

#include <thread>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/support/OfflineDiarizerStandIns.hpp"
#include "platform/net/Cancellation.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace offline_standins = corvane::standin::offline;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLSizeRange;
using vesk::testing::logged;
using vesk::testing::logLines;

namespace {

// Seconds per frame: 10 s over 589 frames, about 0.017 s.
constexpr double fd = 10.0 / 589;

// One window at `offset` seconds whose local speaker `slot` is active in [from, to).
SegmentationChunk chunk(std::int64_t index, double offset, std::vector<std::array<int, 3>> spans) {
  // Each span is {slot, from, to}; frame `to` itself stays silent, so {0, 0, 353} sets frames 0 to
  // 352.
  SegmentationChunk result;
  result.chunkIndex = index;
  result.chunkOffsetSeconds = offset;
  result.frameDuration = fd;
  result.speakerWeights.assign({589, 3});
  for (const auto& [slot, from, to] : spans)
    for (int f = from; f < to; ++f)
      result.speakerWeights[static_cast<std::size_t>(f)][static_cast<std::size_t>(slot)] = 1;
  return result;
}

// The windows' weights as one [window][frame][slot] block.
Tensor3<float> stacked(const std::vector<SegmentationChunk>& chunks) {
  // Each window must be 589 by 3, as chunk() makes it, because its values are copied flat into its
  // place in the block.
  Tensor3<float> weights({chunks.size(), 589, 3});
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const auto values = chunks[c].speakerWeights.values();
    std::copy(values.begin(), values.end(), weights[c].data());
  }
  return weights;
}

MLMultiArrayConstraint declared(std::vector<std::int64_t> shape) {
  MLMultiArrayConstraint constraint;
  constraint.shape = std::move(shape);
  return constraint;
}

// Leaves the offsets and weights empty; the caller has to fill in one of each per window before
// extracting.
SegmentationOutput windows(std::int64_t count) {
  SegmentationOutput output;
  output.numChunks = count;
  output.numFrames = 589;
  output.frameDuration = fd;
  return output;
}

// Members are destroyed in reverse order, so the models are released before the temporary folder
// they were loaded from.
class OfflineEmbeddingExtractorTest : public corvane::testing::LogCapturingTest {
 protected:
  void SetUp() override {
    LogCapturingTest::SetUp();
    models = offline_standins::loadModels(dir.path());
  }
  // Makes a fresh extractor on the same loaded models with each call, so tests can compare
  // configurations without loading again.
  OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig config = OfflineDiarizerConfig::default_()) {
    return {models.fbankModel, models.embeddingModel, PLDATransform(models.pldaRhoModel, models.pldaPsi), config};
  }

  vesk::testing::TempDir dir;
  OfflineDiarizerModels models;
};

TEST_F(OfflineEmbeddingExtractorTest, ResolvesInputShapesFromTheModels) {
  const auto x = extractor();
  EXPECT_EQ(x.fbankInputShape(), (std::vector<std::int64_t>{1, 1, 160000}));
  EXPECT_EQ(x.weightInputShape(), (std::vector<std::int64_t>{1, 589}));
  EXPECT_EQ(x.audioSampleCount(), 160000);
  EXPECT_EQ(x.weightFrameCount(), 589);
  EXPECT_EQ(x.modelBatchLimit(), 32);

  struct Case {
    MLMultiArrayConstraint constraint;
    std::int64_t count;
    std::vector<std::int64_t> shape;
  };
  // A zero length is open. The count then takes the fallback of 589, while the shape takes the
  // first enumerated choice, {1, 400}, so the two need not agree.
  MLMultiArrayConstraint enumerated;
  enumerated.shape = {1, 0};
  enumerated.shapeConstraint.enumeratedShapes = {{1, 400}, {1, 800}};
  // No shape at all, only ranges with an open upper end: both the count and the shape come from
  // the fallback.
  MLMultiArrayConstraint ranges{};
  ranges.shapeConstraint.sizeRangeForDimension = {MLSizeRange{1, 1}, MLSizeRange{0, std::nullopt}};
  const std::vector<Case> cases = {
      {declared({1, 300}), 300, {1, 300}},
      // A flexible length is not the batch size before it: the fallback count holds.
      {declared({1, 0}), 589, {1, 589}},
      {enumerated, 589, {1, 400}},
      {ranges, 589, {1, 589}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(c.constraint, 589), c.count);
    EXPECT_EQ(OfflineEmbeddingExtractor::sanitizedShape(c.constraint, {1, 589}), c.shape);
  }
  // An input with no constraint also resolves to the fallback, here 7.
  EXPECT_EQ(OfflineEmbeddingExtractor::resolveElementCount(std::nullopt, 7), 7);
}

TEST_F(OfflineEmbeddingExtractorTest, AModelBreakingTheContractIsRefusedWithItsReason) {
  // Builds an extractor only to see whether the constructor throws. Each call puts one model in
  // the wrong role, so the message tells which input was missed.
  const auto refused = [&](const std::shared_ptr<platform::ml::MLModel>& fbank,
                           const std::shared_ptr<platform::ml::MLModel>& embedding) -> std::string {
    try {
      OfflineEmbeddingExtractor(fbank, embedding, PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                OfflineDiarizerConfig::default_());
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
      return error.message();
    }
    return "accepted";
  };
  EXPECT_EQ(refused(models.embeddingModel, models.embeddingModel),
            "FBANK model is missing `audio` multiarray input; required for offline pipeline");
  // The filter bank is right this time, so the check gets as far as the embedding model.
  EXPECT_EQ(refused(models.fbankModel, models.fbankModel), "Embedding model missing `fbank_features` multiarray input");
  EXPECT_TRUE(logged("OfflineEmbedding", "Embedding model missing `fbank_features` multiarray input"));
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedsEachLocalSpeakerWithEnoughActivity) {
  // 20 s: voice 1 alone 0-4 s, voices 1 and 2 together 4-5.9 s, voice 2 alone up to 8 s.
  const ArrayAudioSampleSource audio(offline_standins::recording(20.0, {{1, 0.0, 5.9}, {2, 4.0, 8.0}}));
  SegmentationOutput segmentation = windows(2);
  segmentation.chunkOffsets = {0.0, 10.0};
  // Window 0: slot 0 over 0-353 (voice 1), slot 1 over 236-471 (voice 2, overlapped in
  // 236-353, 118 clean frames), slot 2 only inside the overlap. Window 1: slot 0 over
  // 117 frames, one short of a fifth of the window.
  segmentation.speakerWeights =
      stacked({chunk(0, 0.0, {{0, 0, 353}, {1, 236, 471}, {2, 240, 350}}), chunk(1, 10.0, {{0, 0, 117}})});
  const auto embeddings = extractor().extractEmbeddings(audio, segmentation);
  ASSERT_EQ(embeddings.size(), 2u);
  EXPECT_EQ(embeddings[0].speakerIndex, 0);
  EXPECT_EQ(embeddings[0].startFrame, 0);
  // Slots 0 and 1 overlap in frames 236 to 352, so slot 0 keeps frames 0 to 235. endFrame is the
  // last frame kept, while endTime is that frame's end, hence 236 * fd.
  EXPECT_EQ(embeddings[0].endFrame, 235);  // overlapped frames are left out
  EXPECT_DOUBLE_EQ(embeddings[0].endTime, 236 * fd);
  EXPECT_EQ(embeddings[0].embedding256, offline_standins::voiceEmbedding(1));
  EXPECT_EQ(embeddings[1].speakerIndex, 1);
  // Slot 1 loses the same overlap at its start and keeps 353 to 470. Those 118 frames just pass a
  // fifth of the window, 117.8, where the 117 of window 1 do not.
  EXPECT_EQ(embeddings[1].startFrame, 353);
  EXPECT_EQ(embeddings[1].endFrame, 470);
  EXPECT_EQ(embeddings[1].embedding256, offline_standins::voiceEmbedding(2));
  ASSERT_EQ(embeddings[1].rho128.size(), 128u);
  EXPECT_EQ(embeddings[1].rho128[1], offline_standins::pldaScale * offline_standins::voiceEmbeddingLength);
  // The weights still cover the whole window, not just the frames kept.
  EXPECT_EQ(embeddings[1].frameWeights.size(), 589u);
  // The mean is (236 + 118) / 2 = 177. Two windows of three slots make six masks, and the four not
  // embedded are slot 2 of window 0 and all three slots of window 1.
  EXPECT_TRUE(logged("OfflineEmbedding",
                     "Embedding masks generated: 2 (meanActiveFrames=177.00, fallbackMasks=0, "
                     "emptyMasks=4)"));
}

TEST_F(OfflineEmbeddingExtractorTest, BatchSizesAndReuseDoNotChangeTheResult) {
  // 33 windows with one accepted mask each, all alike.
  const ArrayAudioSampleSource audio(offline_standins::recording(70.0, {{1, 0.0, 70.0}}));
  SegmentationOutput segmentation = windows(33);
  std::vector<SegmentationChunk> chunks;
  for (int c = 0; c < 33; ++c) {
    segmentation.chunkOffsets.push_back(2.0 * c);
    chunks.push_back(chunk(c, 2.0 * c, {{0, 100, 400}}));
  }
  segmentation.speakerWeights = stacked(chunks);
  OfflineDiarizerConfig one = OfflineDiarizerConfig::default_();
  // One window per batch, to be compared value for value with the default batching.
  one.embedding.batchSize = 1;
  const auto batched = extractor().extractEmbeddings(audio, segmentation);
  const auto single = extractor(one).extractEmbeddings(audio, segmentation);
  ASSERT_EQ(batched.size(), 33u);
  ASSERT_EQ(single.size(), 33u);
  for (std::size_t i = 0; i < 33; ++i) {
    EXPECT_EQ(batched[i].chunkIndex, static_cast<std::int64_t>(i));
    EXPECT_EQ(batched[i].rho128, single[i].rho128);
  }
  OfflineDiarizerConfig reuse = OfflineDiarizerConfig::default_();
  // The masks are identical, so they pass the 0.99 similarity threshold and a window can take over
  // the embedding of one before it.
  reuse.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.99f);
  // The earlier runs logged too; clearing leaves only the reuse run's lines to search.
  platform::system::SystemLog::clearRecords();
  const auto reused = extractor(reuse).extractEmbeddings(audio, segmentation);
  ASSERT_EQ(reused.size(), 33u);
  EXPECT_EQ(reused[32].embedding256, batched[32].embedding256);
  bool skippedLine = false;
  // 33 windows fall into batches of 32 and 1. The first window of each is computed, which leaves
  // 31 skipped.
  for (const auto& line : logLines("OfflineEmbedding")) skippedLine |= line.ends_with(", skipped=31/33");
  EXPECT_TRUE(skippedLine);  // the first window of each FBANK batch computes its own
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedsASpanAtTheStartOfAWindow) {
  const ArrayAudioSampleSource audio(offline_standins::recording(30.0, {{2, 10.0, 12.5}, {3, 12.5, 30.0}}));
  const auto x = extractor();
  EXPECT_EQ(x.embedSpan(audio, 10.0, 12.5), offline_standins::voiceEmbedding(2));
  // The span runs past the 30 s recording and is longer than a window; the 10 s from 12.5 s hold
  // voice 3 alone.
  EXPECT_EQ(x.embedSpan(audio, 12.5, 40.0), offline_standins::voiceEmbedding(3));  // the first window's worth
  try {
    // The span starts after the recording's end, so no audio is left in it.
    x.embedSpan(audio, 31.0, 32.0);
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.message(), "embedSpan: empty span [31s, 32s)");
  }
}

TEST_F(OfflineEmbeddingExtractorTest, StreamErrorsAndCancellationEndTheCall) {
  const ArrayAudioSampleSource audio(offline_standins::recording(10.0, {{1, 0.0, 10.0}}));
  SegmentationChunkStream failing;
  failing.yield(chunk(0, 0.0, {{0, 0, 589}}));
  // The error arrives after a valid window, and must still reach the caller instead of a partial
  // result.
  failing.finish(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
  EXPECT_THROW(extractor().extractEmbeddings(audio, failing), OfflineDiarizationError);

  // A consumer waiting on a stream that never ends stops when its task is cancelled.
  SegmentationChunkStream open;
  platform::net::CancellationToken token;
  auto x = extractor();
  std::exception_ptr error;
  std::thread consumer([&] {
    // The scope is opened on the consumer's own thread, where the waiting call runs.
    const platform::net::CancellationScope scope(token);
    try {
      x.extractEmbeddings(audio, open);
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried over to
      // the test's thread.
      error = std::current_exception();
    }
  });
  token.cancel();
  // Joining comes before `error` is read, since the consumer writes it, and keeps the captured
  // locals alive while it runs.
  consumer.join();
  EXPECT_THROW(std::rethrow_exception(error), platform::net::CancellationError);
}

}  // namespace
