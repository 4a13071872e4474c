/*
 * Checks AudioStream, which cuts written samples into timed chunks, and AudioBuffer, a bounded
 * first-in first-out store. Stream tests write blocks, then either poll for a chunk or bind a
 * callback that write drives, and compare chunk contents, start times and what stays buffered.
 * Blocks are mostly counting ramps, so a sample's value tells its place in the input. State
 * carries over from one write or read to the next, so the order of statements within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "Corvane/Shared/AudioStream.hpp"
#include "tests/support/Patience.hpp"

using namespace corvane;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {

// Sample i holds from + i. With the default start no sample is 0, which tells written audio from
// inserted silence.
std::vector<float> ramp(std::size_t n, float from = 1) {
  std::vector<float> samples(n);
  std::iota(samples.begin(), samples.end(), from);
  return samples;
}

// Gives the kind of error the constructor throws. If nothing is thrown, the recorded failure fails
// the test even where the placeholder kind returned at the end happens to match.
AudioStreamError::Kind constructionError(double duration, std::optional<double> skip, std::optional<double> capacity,
                                         double rate = 16000) {
  try {
    AudioStream(duration, skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, rate, capacity);
  } catch (const AudioStreamError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "constructed";
  return AudioStreamError::Kind::bufferTooSmall;
}

TEST(AudioStream, SizesAndConstructionErrors) {
  const AudioStream plain(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
  EXPECT_EQ(plain.chunkSize(), 16000);
  EXPECT_EQ(plain.skipSize(), 16000);
  // With no capacity given, there is room for one chunk plus one skip: 16000 + 16000 here.
  EXPECT_EQ(plain.capacity(), 32000);
  EXPECT_EQ(plain.overlapSize(), 0);

  using Kind = AudioStreamError::Kind;
  EXPECT_EQ(constructionError(1.0, 0.0, std::nullopt), Kind::invalidChunkSkip);
  EXPECT_EQ(constructionError(1.0, 1.5, std::nullopt), Kind::invalidChunkSkip);
  EXPECT_EQ(constructionError(0.00003, std::nullopt, std::nullopt), Kind::invalidChunkDuration);  // 0.48 samples
  EXPECT_EQ(constructionError(0.00003, 0.0, 0.0), Kind::invalidChunkDuration);                    // checked first
  // 0.9 s is 14,400 samples, too few for one chunk of 16,000.
  EXPECT_EQ(constructionError(1.0, 0.5, 0.9), Kind::bufferTooSmall);
  EXPECT_EQ(constructionError(1.0, 0.5, 1.0, -16000), Kind::invalidChunkDuration);
}

TEST(AudioStream, StartSilentDeliversAFullChunkAfterOneSkip) {
  AudioStream stream(3.0, 1.0, 10.0, Chunking::useFixedSkip, Startup::startSilent, 16000, std::nullopt);
  EXPECT_FALSE(stream.hasNewChunk());
  EXPECT_FALSE(stream.readChunkIfAvailable());
  stream.write(ramp(16000));
  const auto chunk = stream.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->first.size(), 48000u);
  // The 32,000 silent samples put in front last 2 s, so the chunk starts that much before the
  // stream's start time: 10 - 2 = 8.
  EXPECT_DOUBLE_EQ(chunk->second, 8.0);
  EXPECT_EQ(chunk->first[31999], 0.0f);
  EXPECT_EQ(chunk->first[32000], 1.0f);
}

TEST(AudioStream, RampUpWithFixedSkipDeliversGrowingChunksToTheCallback) {
  AudioStream stream(3.0, 1.0, 10.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 16000, std::nullopt);
  std::vector<std::pair<std::size_t, double>> seen;
  stream.bind([&](const std::vector<float>& chunk, double start) { seen.emplace_back(chunk.size(), start); });
  stream.write(ramp(48000));
  // Chunks grow by one skip and keep the same start until the full 48,000 samples are reached.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, double>>{{16000, 10.0}, {32000, 10.0}, {48000, 10.0}}));
  // The full chunk then gives up one skip from its front: 48000 - 16000 samples stay, starting 1 s
  // later.
  EXPECT_EQ(stream.bufferedSampleCount(), 32000);
  EXPECT_DOUBLE_EQ(stream.bufferStartTime(), 11.0);
  EXPECT_EQ(stream.capacity(), 64000);
}

TEST(AudioStream, TimeStampsInsertSilenceOrOverwrite) {
  struct Case {
    double endTime;  // of the second block of 1,600 samples
    std::int64_t buffered;
    float sample1599;  // buffer sample 1599 after both writes
  };
  // First block: 1,600 samples ending at 0.1 s. Expected end of the second: 0.2 s.
  const Case cases[] = {
      {0.7, 1600 + 8000 + 1600, 1600}, {0.2, 3200, 1600}, {0.175, 2800, 400}};  // 400 samples early: overwrites them
  // An end time of 0.7 leaves a gap of 0.5 s, or 8,000 zeros. At 0.175 the block starts at sample
  // 1200, so sample 1599 is its 400th value and 2,800 samples remain.
  for (const Case& c : cases) {
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    stream.write(ramp(1600), 0.1);
    stream.write(ramp(1600, 1), c.endTime);
    EXPECT_EQ(stream.bufferedSampleCount(), c.buffered) << c.endTime;
    // Enough to complete a chunk in each case, yet at most 11200 + 16000 = 27,200 samples, below
    // the capacity of 32,000, so nothing is dropped from the front.
    stream.write(std::vector<float>(16000, 0.5f));
    const auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->first[1599], c.sample1599) << c.endTime;
    // The gap covers samples 1600 to 9599, and 5600 lies inside it.
    if (c.buffered > 3200) {
      EXPECT_EQ(chunk->first[1600 + 4000], 0.0f);
    }
  }
  // An empty write does nothing, whatever its time stamp.
  AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
  stream.write(std::vector<float>{}, 5.0);
  EXPECT_EQ(stream.bufferedSampleCount(), 0);
  EXPECT_DOUBLE_EQ(stream.bufferStartTime(), 0.0);
}

TEST(AudioStream, OverflowKeepsTheNewestAudio) {
  AudioStream fixed(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 100, 2.0);  // C 100, S 50, N 200
  // 50 samples more than fit: the oldest 50 go, so the buffer starts at 50 / 100 = 0.5 s with the
  // value 51.
  fixed.write(ramp(250));
  EXPECT_EQ(fixed.bufferedSampleCount(), 200);
  EXPECT_DOUBLE_EQ(fixed.bufferStartTime(), 0.5);
  EXPECT_EQ(fixed.readChunkIfAvailable()->first.front(), 51.0f);

  AudioStream recent(1.0, 0.5, 0, Chunking::useMostRecent, Startup::waitForFullChunk, 100, 3.0);
  std::vector<std::vector<float>> chunks;
  recent.bind([&](const std::vector<float>& chunk, double) { chunks.push_back(chunk); });
  recent.write(ramp(100));
  recent.write(ramp(250, 101));  // several chunks' worth: one chunk, the newest 100
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].front(), 251.0f);
  EXPECT_EQ(chunks[1].back(), 350.0f);
  // The overlap of chunk and skip stays for the next chunk: 100 - 50.
  EXPECT_EQ(recent.bufferedSampleCount(), 50);
}

TEST(AudioStream, CallbacksRunOutsideTheLockAndFailuresReachTheWriter) {
  AudioStream stream(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 100, 1.0);
  int calls = 0;
  stream.bind([&](const std::vector<float>&, double) {
    ++calls;
    // Calls back into the stream from its own callback, which would deadlock if write still held a
    // non-recursive lock here.
    stream.unbind();
  });
  stream.write(ramp(50));
  EXPECT_EQ(calls, 1);  // the loop ends with the unbinding chunk
  EXPECT_TRUE(stream.hasNewChunk());

  stream.bind([](const std::vector<float>&, double) { throw std::runtime_error("consumer failed"); });
  // The 41 samples buffered hold a complete chunk, so one more sample is enough to run the
  // callback and pass its exception out of write.
  EXPECT_THROW(stream.write(ramp(1)), std::runtime_error);
  // The chunk whose callback threw is already consumed, so the next one starts at 0.2 s, not 0.1.
  // Adding size and start checks both in one value.
  EXPECT_EQ(stream.withChunkIfAvailable([](std::vector<float> chunk, double start) { return chunk.size() + start; }),
            std::optional<double>(10 + 0.2));

  // Atomic because the callback bound with a priority may run on another thread, after write has
  // returned.
  std::atomic<int> delivered{0};
  stream.bind([&](std::vector<float>, double) { ++delivered; }, TaskPriority::utility);
  stream.write(ramp(30));
  for (const auto deadline = std::chrono::steady_clock::now() + vesk::testing::patience;
       delivered < 5 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(delivered.load(), 5);  // 21 buffered + 30 written: five chunks of 10
}

}  // namespace

#include "Corvane/ASR/Parakeet/AudioBuffer.hpp"

namespace {

TEST(AudioBuffer, FifoWithBoundedRoom) {
  AudioBuffer buffer(5);
  buffer.append({1, 2, 3});
  // 3 + 3 exceeds 5. The refused block is not stored even in part, as the later reads show.
  EXPECT_THROW(buffer.append({4, 5, 6}), AudioBufferOverflowError);
  buffer.append({4, 5});
  EXPECT_FLOAT_EQ(buffer.utilization(), 1.0f);
  EXPECT_EQ(buffer.getChunk(2), (std::vector<float>{1, 2}));
  buffer.append({6, 7});  // wraps around
  EXPECT_EQ(buffer.peekAvailable(), (std::vector<float>{3, 4, 5, 6, 7}));
  // Asking for more than is available gives nothing and consumes nothing, unless a partial chunk
  // is allowed.
  EXPECT_FALSE(buffer.getChunk(6));
  EXPECT_FALSE(buffer.getChunkWithPartial(6, false));
  EXPECT_EQ(buffer.getChunkWithPartial(6, true), (std::vector<float>{3, 4, 5, 6, 7}));
  EXPECT_EQ(buffer.availableSamples(), 0);
  // The two refused requests leave no record. Positions count from the first sample ever appended,
  // with the end exclusive: 2 to 7 is five samples.
  ASSERT_EQ(buffer.processedChunks().size(), 2u);
  EXPECT_EQ(buffer.processedChunks()[1].startSample, 2);
  EXPECT_EQ(buffer.processedChunks()[1].endSample, 7);
}

}  // namespace
