// The streaming engines driven from two threads: reset() and cleanup() while another
// thread is in the middle of a processing call. A program of its own, so that CI runs it under the
// address and undefined-behaviour sanitizers without the rest of the recognizers' tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace corvane;
namespace streaming = corvane::standin::streaming;

// A tone of `band` in each of the frames, `frameSamples` long.
std::vector<float> tones(int64_t frames, int64_t frameSamples, const std::vector<std::pair<int, int64_t>>& bands) {
  std::vector<float> audio(static_cast<std::size_t>(frames * frameSamples), 0.0f);
  for (const auto& [band, frame] : bands)
    streaming::addTone(audio, band, frame * frameSamples + 160, (frame + 1) * frameSamples - 240);
  return audio;
}

// Calls `interrupt` (reset() or cleanup()) from this thread while another thread is
// inside `feed`, held in the first partial transcript the engine delivers from a
// processing call. The engine must serialise the two: the interruption returns only
// once the call has moved on from its callback. The callback gives an interruption that
// does not wait time to return first, and then lets the call go on either way.
template <class Engine>
void interruptAProcessingCall(Engine& engine, const std::function<void()>& feed,
                              const std::function<void()>& interrupt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inCallback = false;
  bool interruptionReturned = false;
  std::atomic<bool> callbackLeft{false};
  engine.setPartialCallback([&](const std::string&) {
    std::unique_lock lock(mutex);
    if (inCallback) return;
    inCallback = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return interruptionReturned; });
    callbackLeft = true;
  });
  std::thread feeder([&] {
    try {
      feed();
    } catch (const ASRError& error) {
      ADD_FAILURE() << "the held processing call failed: " << error.what();
    }
  });
  bool held = false;
  {
    std::unique_lock lock(mutex);
    held = changed.wait_for(lock, vesk::testing::patience, [&] { return inCallback; });
  }
  EXPECT_TRUE(held) << "the processing call delivered no partial transcript";
  if (held) {
    interrupt();
    EXPECT_TRUE(callbackLeft) << "the interruption returned while a processing call was running";
  }
  {
    std::lock_guard lock(mutex);
    interruptionReturned = true;
  }
  changed.notify_all();
  feeder.join();
  engine.setPartialCallback({});
}

// What a stream has produced: its transcript and token timings.
struct Produced {
  std::string transcript;
  std::vector<std::string> timings;
  bool operator==(const Produced&) const = default;
};

// A stream through `feed`, reset() and cleanup() each meeting a processing call. The
// reset must wait for the call and then leave nothing of it: a stream after it produces
// what the first stream did. The cleanup must wait too, and leave no models behind.
template <class Engine>
void resetAndCleanUpDuringAProcessingCall(Engine& engine, const std::function<void()>& feed,
                                          const std::function<Produced()>& produced) {
  feed();
  const Produced first = produced();
  ASSERT_NE(first.transcript, "");
  engine.reset();

  interruptAProcessingCall(engine, feed, [&] { engine.reset(); });
  EXPECT_EQ(produced(), Produced{});
  feed();
  EXPECT_EQ(produced(), first);

  engine.reset();
  interruptAProcessingCall(engine, feed, [&] { engine.cleanup(); });
  EXPECT_EQ(produced(), Produced{});
  EXPECT_THROW(feed(), ASRError);
}

template <class Timing>
std::vector<std::string> described(const std::vector<Timing>& timings) {
  std::vector<std::string> lines;
  for (const auto& timing : timings) {
    if constexpr (std::is_arithmetic_v<Timing>)
      lines.push_back(std::to_string(timing));
    else
      lines.push_back(timing.token + "@" + std::to_string(timing.startTime) + "-" + std::to_string(timing.endTime));
  }
  return lines;
}

}  // namespace

TEST(StreamingConcurrencyTest, EndOfUtteranceResetAndCleanupWaitForARunningChunk) {
  vesk::testing::TempDir dir;
  streaming::writeEouBundle(dir.path(), 4, streaming::bandPieces({64, 68, 72}));
  StreamingEouAsrManager eou(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160);
  eou.loadModelsFrom(dir.path());
  const auto audio = tones(24, 1280, {{64, 0}, {68, 2}, {72, 4}, {streaming::eouBand, 8}});
  resetAndCleanUpDuringAProcessingCall(
      eou, [&] { eou.process(*streaming::monoBuffer(audio)); },
      [&] {
        return Produced{eou.getPartialTranscript(), described(eou.getTokenTimestampsMs())};
      });
}

TEST(StreamingConcurrencyTest, NemotronResetAndCleanupWaitForARunningChunk) {
  vesk::testing::TempDir dir;
  streaming::writeNemotronBundle(dir.path(), streaming::bandPieces({64, 68, 72}));
  StreamingNemotronAsrManager nemotron;
  nemotron.loadModelsFrom(dir.path());
  const auto audio = tones(10, 1280, {{64, 0}, {68, 3}, {72, 4}});
  resetAndCleanUpDuringAProcessingCall(
      nemotron, [&] { nemotron.process(*streaming::monoBuffer(audio)); },
      [&] {
        return Produced{nemotron.getPartialTranscript(), described(nemotron.getTokenTimings())};
      });
}

// The multilingual engine computes the next chunk's encoder output on a thread of its own
// while a chunk is decoded, and keeps it for the next call: a reset that met a call must
// drop what that call prefetched.
TEST(StreamingConcurrencyTest, MultilingualResetAndCleanupWaitForARunningChunkAndItsPrefetch) {
  vesk::testing::TempDir dir;
  streaming::writeMultilingualBundle(dir.path(), streaming::multilingualPieces({20, 24, 28}));
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  StreamingNemotronMultilingualAsrManager multilingual(configuration);
  multilingual.loadModels(dir.path());
  const auto audio = tones(32, 1280, {{20, 2}, {24, 11}, {28, 20}, {20, 29}});
  resetAndCleanUpDuringAProcessingCall(
      multilingual, [&] { multilingual.process(std::span<const float>(audio)); },
      [&] {
        return Produced{multilingual.getPartialTranscript(), described(multilingual.getTokenTimings())};
      });
}
