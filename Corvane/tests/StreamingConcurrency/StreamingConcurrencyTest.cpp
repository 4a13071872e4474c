// The streaming engines driven from two threads: reset() and cleanup() while another
// thread is in the middle of a chunk. A program of its own, so that CI runs it under the
// address and undefined-behaviour sanitizers without the rest of the recognizers' tests.
#include <gtest/gtest.h>

#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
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

// Feeds `audio` in pieces from a second thread while this one resets the engine twenty
// times and then releases its models; the feeder's calls fail with ASRError once the
// models are gone.
template <class Engine, class Feed>
void resetAndCleanUpWhileFeeding(Engine& engine, const std::vector<float>& audio, std::size_t piece, Feed feed) {
  std::thread feeder([&] {
    for (int round = 0; round < 3; ++round) {
      for (std::size_t at = 0; at < audio.size(); at += piece) {
        try {
          feed(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
        } catch (const ASRError&) {
          // After cleanup() the models are gone.
        }
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    engine.reset();
    std::this_thread::yield();
  }
  engine.cleanup();
  feeder.join();
  EXPECT_EQ(engine.getPartialTranscript(), "");
}

}  // namespace

TEST(StreamingConcurrencyTest, EndOfUtteranceResetAndCleanupWaitForARunningChunk) {
  vesk::testing::TempDir dir;
  streaming::writeEouBundle(dir.path(), 4, streaming::bandPieces({64, 68, 72}));
  StreamingEouAsrManager eou(platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160);
  eou.loadModelsFrom(dir.path());
  const auto audio = tones(24, 1280, {{64, 0}, {68, 2}, {72, 4}, {streaming::eouBand, 8}});
  resetAndCleanUpWhileFeeding(eou, audio, 1000,
                              [&eou](std::span<const float> piece) { eou.process(*streaming::monoBuffer(piece)); });
}

TEST(StreamingConcurrencyTest, NemotronResetAndCleanupWaitForARunningChunk) {
  vesk::testing::TempDir dir;
  streaming::writeNemotronBundle(dir.path(), streaming::bandPieces({64, 68, 72}));
  StreamingNemotronAsrManager nemotron;
  nemotron.loadModelsFrom(dir.path());
  const auto audio = tones(10, 1280, {{64, 0}, {68, 3}, {72, 4}});
  resetAndCleanUpWhileFeeding(nemotron, audio, audio.size(), [&nemotron](std::span<const float> piece) {
    nemotron.process(*streaming::monoBuffer(piece));
  });
  EXPECT_TRUE(nemotron.getTokenTimings().empty());
}

// The multilingual engine computes the next chunk's encoder output on a thread of its own
// while a chunk is decoded: whole buffers of several chunks keep that thread busy.
TEST(StreamingConcurrencyTest, MultilingualResetAndCleanupWaitForARunningChunkAndItsPrefetch) {
  vesk::testing::TempDir dir;
  streaming::writeMultilingualBundle(dir.path(), streaming::multilingualPieces({20, 24, 28}));
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  StreamingNemotronMultilingualAsrManager multilingual(configuration);
  multilingual.loadModels(dir.path());
  const auto audio = tones(32, 1280, {{20, 2}, {24, 11}, {28, 20}, {20, 29}});
  resetAndCleanUpWhileFeeding(multilingual, audio, audio.size(),
                              [&multilingual](std::span<const float> piece) { multilingual.process(piece); });
  EXPECT_TRUE(multilingual.getTokenTimings().empty());
}
