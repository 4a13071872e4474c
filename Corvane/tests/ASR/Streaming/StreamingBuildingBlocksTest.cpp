/*
 * Checks the pieces that the streaming engine is built from, without loading a model: chunk
 * geometry, the encoder's initial caches, and the helpers that cut a sample buffer into chunks,
 * turn token ids into text and copy one time step. The chunking helpers take the decoding step as
 * a callback, so the tests pass lambdas that record, count or throw. They then look at what is
 * left in the caller's vector, because that vector is the state that decides what gets decoded
 * next. The rule under test is that a chunk leaves the buffer once its decode succeeds and stays
 * there when its decode throws.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TEST(StreamingChunkSizeTest, GeometryIsTheFixedTable) {
  struct Row {
    StreamingChunkSize size;
    int chunk, shift, mel, valid, preCache, durationMs, frameMs;
    std::string folder;
  };
  // At 16 samples per millisecond the columns depend on each other: 10080 / 16 = 630 ms for a
  // chunk, and 5120 / 4 / 16 = 80 ms for an encoder frame. The middle size is thus named for its
  // shift, 5120 / 16 = 320 ms, while its durationMs() is 630.
  for (const Row& row : {Row{StreamingChunkSize::ms160, 2560, 1280, 17, 2, 16, 160, 40, "160ms"},
                         Row{StreamingChunkSize::ms320, 10080, 5120, 64, 4, 9, 630, 80, "320ms"},
                         Row{StreamingChunkSize::ms1280, 20480, 20480, 129, 16, 16, 1280, 80, "1280ms"}}) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(row.size.chunkSamples(), row.chunk);
    EXPECT_EQ(row.size.shiftSamples(), row.shift);
    // The division rounds down: 2560 + 512 - 400 = 2672, 2672 / 160 = 16, plus 1 gives 17.
    EXPECT_EQ(row.size.melFrames(), row.mel);
    // The mel frames are those of a full chunk with centred frames and hop 160.
    EXPECT_EQ(row.size.melFrames(), (row.chunk + 512 - 400) / 160 + 1);
    EXPECT_EQ(row.size.validOutputLen(), row.valid);
    EXPECT_EQ(row.size.preCacheSize(), row.preCache);
    EXPECT_EQ(row.size.durationMs(), row.durationMs);
    EXPECT_EQ(row.size.frameDurationMs(), row.frameMs);
    EXPECT_EQ(row.size.modelSubdirectory(), row.folder);
    EXPECT_EQ(row.size.repo().folderName(), "parakeet-eou-streaming/" + row.folder);
  }
}

TEST(EncoderCacheManagerTest, MakesZeroCachesAndReadsThemBack) {
  // The shapes go in as channel, time, length; the three results are checked in that order.
  auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
  EXPECT_EQ(caches.channel->shape(), (std::vector<int64_t>{17, 1, 70, 512}));
  EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(caches.time->shape(), (std::vector<int64_t>{17, 1, 512, 8}));
  ASSERT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(caches.len->count(), 1);
  EXPECT_EQ(caches.len->value(0), 0);
  const auto* values = caches.time->data<float>();
  EXPECT_TRUE(std::all_of(values, values + caches.time->count(), [](float v) { return v == 0.0f; }));

  // A shape no array can have fails with the array's error.
  EXPECT_THROW(EncoderCacheManager::createInitialCaches({{1, -2}, {1}, {1}}), platform::ml::MLModelError);

  // Only the channel is stored as an array. "time" is left out and "length" is a plain integer,
  // which covers both ways in which a cache can come back null.
  platform::ml::MLDictionaryFeatureProvider output{{"channel", caches.channel}};
  output.set("length", platform::ml::MLFeatureValue::fromInt64(3));
  const auto read = EncoderCacheManager::extractCachesFromOutput(output, "channel", "time", "length");
  // Compares the pointers, so the very array that was put in must come out, not an equal one.
  EXPECT_EQ(read.channel, caches.channel);
  EXPECT_FALSE(read.time);  // absent
  EXPECT_FALSE(read.len);   // not an array
}

TEST(StreamingAsrUtilsTest, RemainingAudioIsDecodedChunkByChunkWithTheLastPadded) {
  std::vector<std::vector<float>> chunks;
  // Copies each span, because the buffer it may view is cut down while the helper runs and is
  // empty afterwards.
  auto record = [&chunks](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); };

  std::vector<float> empty;
  // False means there was nothing to decode; the callback is not called with a chunk of pure
  // padding.
  EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(empty, 2560, record));
  EXPECT_TRUE(chunks.empty());

  std::vector<float> one{0.5f};
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(one, 2560, record));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].size(), 2560u);
  EXPECT_EQ(chunks[0][0], 0.5f);
  EXPECT_EQ(std::count(chunks[0].begin(), chunks[0].end(), 0.0f), 2559);
  EXPECT_TRUE(one.empty());

  // Audio longer than a chunk: every sample is decoded, none dropped.
  chunks.clear();
  // 5127 samples make two whole chunks and a tail of 7, padded with 2553 zeros. Sample i holds i +
  // 1, so no real sample is zero and padding can't be mistaken for audio.
  std::vector<float> long_(2 * 2560 + 7);
  for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<float>(i + 1);
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(long_, 2560, record));
  ASSERT_EQ(chunks.size(), 3u);
  // Index 0 of the second chunk is sample 2560, which holds 2561. Index 6 of the third is sample
  // 5126, the last one, and index 7 is the first padding.
  EXPECT_EQ(chunks[1][0], 2561.0f);
  EXPECT_EQ(chunks[2][6], static_cast<float>(2 * 2560 + 7));
  EXPECT_EQ(chunks[2][7], 0.0f);
  EXPECT_TRUE(long_.empty());

  // A failing chunk stays at the head of the buffer without its padding; the chunks
  // before it are gone.
  std::vector<float> failing(2 * 2560 + 10, 1.0f);
  int calls = 0;
  EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(failing, 2560,
                                                        [&calls](std::span<const float>) {
                                                          // The third call gets the padded tail of 10 samples,
                                                          // so this failure tests that the padding is taken
                                                          // off again.
                                                          if (++calls == 3) throw std::runtime_error("model failed");
                                                        }),
               std::runtime_error);
  EXPECT_EQ(failing, std::vector<float>(10, 1.0f));
  // The same when the failure comes after a whole chunk.
  std::vector<float> early(2 * 2560 + 10, 1.0f);
  calls = 0;
  EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(early, 2560,
                                                        [&calls](std::span<const float>) {
                                                          // The second call is a whole chunk: the first 2560
                                                          // samples are gone, and the 2560 that failed remain
                                                          // with the 10 behind them.
                                                          if (++calls == 2) throw std::runtime_error("model failed");
                                                        }),
               std::runtime_error);
  EXPECT_EQ(early.size(), 2560u + 10u);
}

TEST(StreamingAsrUtilsTest, AChunkWhoseAfterStepThrowsStaysConsumed) {
  // The step after a chunk (an engine's callbacks) throws: the chunk is not decoded again.
  std::vector<float> audio(3 * 2560 + 7);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i);
  int decoded = 0;
  int after = 0;
  auto afterChunk = [&after] {
    // Throws after the second chunk, whose decode has already succeeded. Keeping that chunk would
    // make a retry emit its tokens twice.
    if (++after == 2) throw std::runtime_error("listener failed");
  };
  EXPECT_THROW(StreamingAsrUtils::processCompleteChunks(
                   audio, 2560, 2560, [&decoded](std::span<const float>) { ++decoded; }, afterChunk),
               std::runtime_error);
  EXPECT_EQ(decoded, 2);
  // 7687 samples less two chunks of 2560 leave 2567. Each sample holds its own index, so the front
  // value 5120 shows that the cut is exactly at the third chunk.
  EXPECT_EQ(audio.size(), 2560u + 7u);  // two chunks consumed
  EXPECT_EQ(audio.front(), 2.0f * 2560);

  std::vector<float> tail(100, 1.0f);
  // The padded last chunk follows the same rule: its decode succeeded, so the tail goes even
  // though the step after it threw.
  EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                   tail, 2560, [](std::span<const float>) {}, [] { throw std::runtime_error("listener failed"); }),
               std::runtime_error);
  EXPECT_TRUE(tail.empty());
}

TEST(StreamingAsrUtilsTest, TokensDecodeAsTheTokenizerDoes) {
  vesk::testing::TempDir dir;
  std::ofstream(dir / "vocab.json") << R"({"0": "\u2581hel", "1": "lo", "2": "\u2581world"})";
  const Tokenizer tokenizer(dir / "vocab.json");
  // U+2581 marks the start of a word and becomes a space, except at the start of the text. Id 7 is
  // not in the vocabulary and adds nothing.
  EXPECT_EQ(StreamingAsrUtils::decodeTokens({0, 1, 7}, tokenizer), "hello");
  EXPECT_EQ(StreamingAsrUtils::decodeTokens({0, 1, 2}, tokenizer), "hello world");
  EXPECT_EQ(StreamingAsrUtils::decodeTokens({}, tokenizer), "");
}

TEST(StreamingAsrUtilsTest, TimeStepsAreReadThroughTheSourceStrides) {
  // A [1, 3, 4] array stored time-major ([1, 4, 3] in memory).
  std::vector<float> storage(12);
  for (int t = 0; t < 4; ++t)
    for (int d = 0; d < 3; ++d) storage[t * 3 + d] = static_cast<float>(10 * t + d);
  // With strides {12, 1, 3} element [0, d, t] lies at d + 3t, so step 2 starts at storage index 6
  // and reads 20, 21, 22. A copy that assumed the usual row-major layout would pick other values.
  const MLMultiArray source(storage.data(), {1, 3, 4}, MLMultiArrayDataType::float32, {12, 1, 3});
  MLMultiArray step({1, 3, 1}, MLMultiArrayDataType::float32);
  StreamingAsrUtils::copyTimeStep(source, 2, step);
  EXPECT_EQ(step.value(0), 20);
  EXPECT_EQ(step.value(2), 22);
  // Steps run from 0 to 3; 4 is the first one past the end.
  EXPECT_THROW(StreamingAsrUtils::copyTimeStep(source, 4, step), std::out_of_range);
}
