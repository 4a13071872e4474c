/*
 * Sends segmentation chunks through SegmentationChunkStream and expects them back unchanged and in
 * order. The stream is exercised both ways it can be filled here: chunk by chunk through yield,
 * closed by finish, and from a ready vector.
 */
#include <gtest/gtest.h>

#include "Corvane/Diarizer/Offline/Core/SegmentationChunkStream.hpp"

using namespace corvane;

namespace {

SegmentationChunk chunk(std::int64_t index, std::vector<float> weights) {
  return {.chunkIndex = index,
          .chunkOffsetSeconds = 2.0 * static_cast<double>(index),
          .frameDuration = 0.25,
          .logProbs = Matrix<float>({2, 2}, {-0.5f, -1.0f, -2.0f, -0.1f}),
          .speakerWeights = Matrix<float>({3, 2}, std::move(weights))};
}

void expectSame(const SegmentationChunk& read, const SegmentationChunk& written) {
  EXPECT_EQ(read.chunkIndex, written.chunkIndex);
  EXPECT_EQ(read.chunkOffsetSeconds, written.chunkOffsetSeconds);
  EXPECT_EQ(read.frameDuration, written.frameDuration);
  EXPECT_EQ(read.logProbs, written.logProbs);
  EXPECT_EQ(read.speakerWeights, written.speakerWeights);
}

}  // namespace

// Queued activity is packed while it is 0/1; every chunk comes out as it went in.
TEST(SegmentationChunkStreamTest, ChunksComeOutAsTheyWentIn) {
  // The outer chunks hold just 0 and 1, the middle one has 0.5 and 0.25, so a stream that packed
  // every chunk would lose its fractions.
  const std::vector<SegmentationChunk> written = {chunk(0, {1, 0, 0, 1, 1, 1}), chunk(1, {0.5f, 0, 1, 0, 0, 0.25f}),
                                                  chunk(2, {0, 0, 0, 0, 0, 0})};
  SegmentationChunkStream stream;
  for (const SegmentationChunk& c : written) EXPECT_TRUE(stream.yield(c));
  stream.finish();
  // A chunk offered after finish is refused, and the fourth next below confirms that it was not
  // queued.
  EXPECT_FALSE(stream.yield(chunk(3, {0, 0, 0, 0, 0, 0})));
  for (const SegmentationChunk& c : written) {
    const std::optional<SegmentationChunk> read = stream.next();
    ASSERT_TRUE(read);
    expectSame(*read, c);
  }
  EXPECT_FALSE(stream.next());

  // A stream built from a vector is already finished: it ends after the third chunk without a call
  // to finish.
  SegmentationChunkStream finished(written);
  for (const SegmentationChunk& c : written) expectSame(*finished.next(), c);
  EXPECT_FALSE(finished.next());
}
