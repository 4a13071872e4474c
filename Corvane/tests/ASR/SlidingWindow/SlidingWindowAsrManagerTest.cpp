// The sliding-window recognizer over the batch recognizer's stand-in models: markers in
// the audio are the tokens (see ParakeetStandIns.hpp), placed in the windows the default
// preset cuts: [0, 13 s), [9 s, 24 s), [20 s, 35 s), ... each decoded once its end has
// arrived, and the rest flushed by finish().
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Corvane/tests/ASR/StandInModelsTest.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using standin::Marker;

namespace {

constexpr int64_t oneSecond = 16000;
constexpr int64_t frameSamples = 1280;

std::shared_ptr<const platform::audio::AudioPCMBuffer> bufferOf(std::span<const float> samples) {
  using platform::audio::AudioFrameCount;
  std::shared_ptr<platform::audio::AudioPCMBuffer> buffer =
      platform::audio::AudioPCMBuffer::create(platform::audio::AudioFormat::standard(16000, 1),
                                              static_cast<AudioFrameCount>(std::max<size_t>(samples.size(), 1)));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
  buffer->setFrameLength(static_cast<AudioFrameCount>(samples.size()));
  return buffer;
}

// Streams `samples` in pieces of `piece` samples.
void streamAll(SlidingWindowAsrManager& manager, const std::vector<float>& samples, std::size_t piece = 16000) {
  for (std::size_t at = 0; at < samples.size(); at += piece)
    manager.streamAudio(bufferOf(std::span(samples).subspan(at, std::min(piece, samples.size() - at))));
}

// A marker at any sample, for windows that do not start on an encoder frame (the
// stand-in encoder reads a marker at the start of a window's own frames).
void markerAt(std::vector<float>& samples, int64_t sample, int token, float probability = 0.9f) {
  samples.at(static_cast<std::size_t>(sample)) = static_cast<float>(token + 1);
  samples.at(static_cast<std::size_t>(sample + 1)) = 1.0f;
  samples.at(static_cast<std::size_t>(sample + 2)) = probability;
}

// Windows that all start on an encoder frame: centers of 128 frames (10.24 s) with 25
// frames (2 s) of context on either side. Window k covers frames [128k - 25, 128k + 153).
SlidingWindowAsrConfig alignedConfig() { return {.chunkSeconds = 10.24}; }

struct Seen {
  std::string text;
  bool confirmed;
  std::string confirmedTranscript;
  std::string volatileTranscript;
  bool operator==(const Seen&) const = default;
};

class SlidingWindowTest : public standin::StandInModelsTest {
 protected:
  std::unique_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::default_(),
                                                   const AsrModels* bundle = nullptr) {
    auto manager = std::make_unique<SlidingWindowAsrManager>(config);
    manager->loadModels(bundle ? *bundle : models());
    return manager;
  }

  // Every update of a stream that was finished: the updates are all made by then.
  static std::vector<SlidingWindowTranscriptionUpdate> drained(SlidingWindowUpdateStream& stream) {
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = stream.tryNext()) updates.push_back(std::move(*update));
    return updates;
  }

  vesk::testing::TempDir scratch;
};

}  // namespace

TEST_F(SlidingWindowTest, WindowsFollowTheScheduleAndTheRestIsFlushed) {
  vesk::testing::LogCapture log("SlidingWindowASR");
  auto manager = started();
  auto updates = manager->transcriptionUpdates();
  manager->startStreaming(AudioSource::system);
  EXPECT_EQ(manager->source(), AudioSource::system);
  // 30 s: windows [0, 13 s) and [9 s, 24 s) while streaming, [20 s, 30 s) flushed; a
  // word in each window's own frames.
  std::vector<float> audio(30 * oneSecond, 0.0f);
  markerAt(audio, 10 * frameSamples, 5);
  markerAt(audio, 100 * frameSamples, 6);
  markerAt(audio, 144000 + 80 * frameSamples, 7);
  markerAt(audio, 320000 + 50 * frameSamples, 8);
  streamAll(*manager, audio);
  EXPECT_EQ(manager->finish(), "w5 w6 w7 w8");
  const auto seen = drained(*updates);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "w5 w6");
  EXPECT_EQ(seen[1].tokenIds, std::vector<int64_t>{7});
  // On the stream's frames: the window's 112th frame (144000 / 1280, truncated) plus the
  // token's 80th, one frame early.
  EXPECT_DOUBLE_EQ(seen[1].tokenTimings.at(0).startTime, (112 + 80 - 1) * 0.08);
  EXPECT_EQ(seen[2].tokens(), std::vector<std::string>{" w8"});
  EXPECT_EQ(manager->processedChunks(), 3);
  EXPECT_TRUE(log.contains("Final transcription: 11 characters"));
  // finish() clears nothing: a second call gives the text again.
  EXPECT_EQ(manager->finish(), "w5 w6 w7 w8");
}

TEST_F(SlidingWindowTest, ConfirmedTextRunsAWindowBehind) {
  auto manager = started();
  auto updates = manager->transcriptionUpdates();
  manager->startStreaming();
  // One word in each of the four windows of 40 s; the last two are not confident.
  std::vector<float> audio(40 * oneSecond, 0.0f);
  markerAt(audio, 50 * frameSamples, 10, 0.95f);
  markerAt(audio, 144000 + 60 * frameSamples, 11, 0.95f);
  markerAt(audio, 320000 + 80 * frameSamples, 12, 0.5f);
  markerAt(audio, 496000 + 60 * frameSamples, 13, 0.5f);
  // Fed up to each window's end, so that each update is read before the next window.
  std::vector<Seen> seen;
  std::size_t fed = 0;
  for (int64_t windowEnd : {208000, 384000, 560000}) {
    streamAll(*manager,
              std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(fed), audio.begin() + windowEnd));
    fed = static_cast<std::size_t>(windowEnd);
    const auto update = updates->next();
    ASSERT_TRUE(update);
    seen.push_back({update->text, update->isConfirmed, manager->confirmedTranscript(), manager->volatileTranscript()});
  }
  streamAll(*manager, std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(fed), audio.end()));
  // Without boosting the final text has every kept token, confirmed or not.
  EXPECT_EQ(manager->finish(), "w10 w11 w12 w13");
  const auto last = updates->tryNext();
  ASSERT_TRUE(last);
  seen.push_back({last->text, last->isConfirmed, manager->confirmedTranscript(), manager->volatileTranscript()});
  EXPECT_EQ(seen, (std::vector<Seen>{{"w10", true, "", "w10"},
                                     {"w11", true, "w10", "w11"},
                                     {"w12", false, "w10", "w12"},
                                     {"w13", false, "w10", "w13"}}));
}

TEST_F(SlidingWindowTest, ShortStreamsAreOneFlushedWindow) {
  {
    vesk::testing::LogCapture log("SlidingWindowASR", vesk::testing::LogCapture::Debug::on);
    auto manager = started();
    manager->startStreaming();
    // 9.9 s: not enough context to confirm, whatever the confidence.
    streamAll(*manager, standin::audioWith(158400, {{20, 3, 1, 1.0f}}));
    EXPECT_EQ(manager->finish(), "w3");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_TRUE(log.contains("VOLATILE (1.0): insufficient context (9.9s) - updated volatile 'w3'"));
  }
  vesk::testing::LogCapture log("SlidingWindowASR");
  auto manager = started();
  manager->startStreaming();
  EXPECT_EQ(manager->finish(), "");
  EXPECT_TRUE(log.contains("Final transcription: 0 characters"));
}

TEST_F(SlidingWindowTest, AgreesWithTheBatchRecognizerOnALongRecording) {
  // Two minutes, a word every 8 frames, neighbours distinct.
  std::vector<Marker> markers;
  for (int frame = 4, token = 1; frame < 1490; frame += 8, token = token % 90 + 1) markers.push_back({frame, token});
  // Sparse speech: one word alone in a window's right context, and the stream's last
  // word alone within five frames of the flush's start of emission.
  std::vector<Marker> sparse{{40, 1}, {140, 2}, {300, 3}, {1428, 4}};
  for (const auto& words : {markers, sparse}) {
    const auto audio = standin::audioWith(120 * oneSecond, words);
    AsrManager batch(ASRConfig::default_(), models());
    TdtDecoderState state = TdtDecoderState::make(batch.decoderLayerCount());
    const std::string chunked = batch.transcribe(audio, state).text;
    EXPECT_EQ(std::count(chunked.begin(), chunked.end(), 'w'), static_cast<long>(words.size()));

    auto manager = started(alignedConfig());
    manager->startStreaming();
    streamAll(*manager, audio, 5000);
    // A word the next window decodes again at the same frame is kept once.
    EXPECT_EQ(manager->finish(), chunked);
  }
}

TEST_F(SlidingWindowTest, AnyBufferSizesGiveTheUpdatesOfOneBuffer) {
  const auto audio = standin::audioWith(
      40 * oneSecond,
      {{50, 10, 1, 0.95f}, {170, 20, 1, 0.95f}, {220, 11, 1, 0.95f}, {350, 12, 1, 0.5f}, {470, 13, 1, 0.5f}});
  auto runWith = [&](const std::vector<std::size_t>& pieces) {
    auto manager = started(alignedConfig());
    auto updates = manager->transcriptionUpdates();
    manager->startStreaming();
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
      const std::size_t take = std::min(piece, audio.size() - at);
      manager->streamAudio(bufferOf(std::span(audio).subspan(at, take)));
      at += take;
    }
    std::vector<std::pair<std::string, bool>> seen;
    const std::string text = manager->finish();
    for (const auto& update : drained(*updates)) seen.emplace_back(update.text, update.isConfirmed);
    return std::make_pair(text, seen);
  };
  const auto whole = runWith({audio.size()});
  std::mt19937 random(35);
  std::uniform_int_distribution<std::size_t> pieceSize(1, 600000);
  std::vector<std::size_t> pieces{1};
  for (std::size_t total = 1; total < audio.size(); total += pieces.back()) pieces.push_back(pieceSize(random));
  EXPECT_EQ(runWith(pieces), whole);
}

TEST_F(SlidingWindowTest, AFailedWindowIsReportedAndTheRestKept) {
  const AsrModels failing = standin::loadV3Models(scratch / "failing", standin::wordPieces(100), 99);
  {
    vesk::testing::LogCapture log("SlidingWindowASR");
    auto manager = started(alignedConfig(), &failing);
    manager->startStreaming();
    // The second of three windows holds the marker the joint fails on.
    streamAll(*manager, standin::audioWith(30 * oneSecond, {{10, 5}, {200, 99}, {210, 7}, {350, 8}}));
    try {
      manager->finish();
      FAIL() << "a lost window must be reported";
    } catch (const SlidingWindowAsrError& error) {
      EXPECT_EQ(error.kind(), SlidingWindowAsrErrorKind::modelProcessingFailed);
    }
    EXPECT_EQ(manager->failedWindowCount(), 1);
    EXPECT_EQ(manager->finalTranscript(), "w5 w8");
    EXPECT_TRUE(log.contains("1 window(s) failed during streaming; transcript may be missing segments"));
    EXPECT_TRUE(log.contains("Recovering from model processing error - resetting decoder state"));
  }
  vesk::testing::LogCapture log("SlidingWindowASR");
  auto manager = started(SlidingWindowAsrConfig::default_(), &failing);
  manager->startStreaming();
  streamAll(*manager, standin::audioWith(5 * oneSecond, {{10, 99}}));
  EXPECT_THROW(manager->finish(), SlidingWindowAsrError);
  EXPECT_TRUE(
      log.contains("All 1 window(s) failed to process; throwing last error instead of returning an empty transcript"));
}

TEST_F(SlidingWindowTest, AnUnconvertibleBufferIsReported) {
  vesk::testing::LogCapture log("SlidingWindowASR");
  auto manager = started();
  manager->startStreaming();
  const auto audio = standin::audioWith(5 * oneSecond, {{10, 5}});
  manager->streamAudio(bufferOf(audio));
  // Three 16-bit channels: no converter takes them.
  std::shared_ptr<platform::audio::AudioPCMBuffer> odd =
      platform::audio::AudioPCMBuffer::create({44100, 3, platform::audio::CommonFormat::int16, false}, 100);
  odd->setFrameLength(100);
  manager->streamAudio(odd);
  try {
    manager->finish();
    FAIL() << "a dropped buffer must be reported";
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrErrorKind::audioBufferProcessingFailed);
  }
  EXPECT_EQ(manager->finalTranscript(), "w5");
  EXPECT_EQ(manager->failedWindowCount(), 0);
  EXPECT_TRUE(log.anyContains("Audio buffer processing error: Audio buffer processing failed: "));
  EXPECT_TRUE(log.contains("Recovering from audio buffer error"));
}

TEST_F(SlidingWindowTest, StartingTwiceOrWithoutWhatItNeeds) {
  SlidingWindowAsrManager unloaded;
  try {
    unloaded.startStreaming();
    FAIL() << "starting without models must fail";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
  }
  EXPECT_THROW(started({.chunkSeconds = 12.0})->startStreaming(), SlidingWindowAsrError);

  // The input queue has one consumer: a second start is refused, and the first stream
  // goes on.
  auto manager = started();
  manager->startStreaming(AudioSource::microphone);
  try {
    manager->startStreaming(AudioSource::system);
    FAIL() << "a second start must be refused";
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_STREQ(error.what(), "A stream already exists for source: microphone");
  }
  streamAll(*manager, standin::audioWith(2 * oneSecond, {{3, 4}}));
  EXPECT_EQ(manager->finish(), "w4");
}

TEST_F(SlidingWindowTest, UpdatesGoToTheNewestStream) {
  auto manager = started();
  auto first = manager->transcriptionUpdates();
  auto second = manager->transcriptionUpdates();
  // The earlier stream has ended instead of waiting for updates that go elsewhere.
  EXPECT_FALSE(first->next());
  manager->startStreaming();
  streamAll(*manager, standin::audioWith(2 * oneSecond, {{3, 4}}));
  manager->finish();
  ASSERT_EQ(drained(*second).size(), 1u);
  // A stream its reader dropped takes nothing more; cancel() ends the current one.
  second.reset();
  auto third = manager->transcriptionUpdates();
  manager->cancel();
  EXPECT_FALSE(third->next());
}

TEST_F(SlidingWindowTest, ResetStartsTheStreamAgainFromSampleZero) {
  auto manager = started();
  auto updates = manager->transcriptionUpdates();
  manager->startStreaming();
  streamAll(*manager, standin::audioWith(13 * oneSecond, {{10, 5}}));  // nothing left queued
  ASSERT_TRUE(updates->next());                                        // the first window, [0, 13 s)
  manager->reset();
  EXPECT_EQ(manager->volatileTranscript(), "");
  streamAll(*manager, standin::audioWith(3 * oneSecond, {{5, 42}}));
  EXPECT_EQ(manager->finish(), "w42");
}

TEST_F(SlidingWindowTest, ResetAndCleanupWhileWindowsDecode) {
  std::vector<Marker> markers;
  for (int frame = 4, token = 1; frame < 740; frame += 8, token = token % 90 + 1) markers.push_back({frame, token});
  const auto audio = standin::audioWith(60 * oneSecond, markers);
  auto manager = started();
  manager->startStreaming();
  std::thread feeder([&] { streamAll(*manager, audio, 1600); });
  for (int i = 0; i < 30; ++i) {
    manager->reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  feeder.join();
  EXPECT_NO_THROW(manager->finish());
  manager->cleanup();
  EXPECT_NO_THROW(manager->reset());
}

TEST_F(SlidingWindowTest, CancelledStreamsDecodeNothingMore) {
  auto manager = started();
  auto updates = manager->transcriptionUpdates();
  manager->startStreaming();
  streamAll(*manager, standin::audioWith(30 * oneSecond, {{10, 5}, {200, 7}}));
  manager->cancel();
  // Buffers after cancel() are dropped; the update stream has ended.
  manager->streamAudio(bufferOf(standin::audioWith(oneSecond, {{2, 9}})));
  while (updates->next()) {
  }
  EXPECT_NO_THROW(manager->finish());
  EXPECT_EQ(manager->finalTranscript().find("w9"), std::string::npos);
}

TEST_F(SlidingWindowTest, BoostingRescoresConfidentWindowsAndKeepsEveryWindow) {
  // "corvain" (token 20) where the CTC model hears "corvane", in windows 1 and 3; the
  // unconfident window 2 in between would be lost if only confirmed text counted.
  vesk::testing::ScopedEnv home("HOME", scratch.path().c_str());
  std::vector<std::string> pieces = standin::wordPieces(100);
  pieces[20] = "\u2581corvain";
  const AsrModels bundle = standin::loadV3Models(scratch / "boosted", pieces);
  const auto ctc = standin::loadCtcStandIn(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
  // Aligned windows: [0, 153), [103, 281), [231, 409) while streaming, [359, 500) flushed.
  std::vector<float> audio = standin::audioWith(40 * oneSecond, {{40, 5, 1, 0.95f},
                                                                 {60, 20, 1, 0.95f},
                                                                 {72, 6, 1, 0.95f},
                                                                 {180, 11, 1, 0.5f},
                                                                 {300, 7, 1, 0.95f},
                                                                 {320, 20, 1, 0.95f},
                                                                 {332, 8, 1, 0.95f},
                                                                 {450, 13, 1, 0.5f}});
  standin::writeCtcTokens(audio, 59, standin::characterIds("corvane"));
  standin::writeCtcTokens(audio, 319, standin::characterIds("corvane"));

  auto manager = started(alignedConfig(), &bundle);
  CustomVocabularyContext vocabulary{
      {CustomVocabularyTerm("Corvane", std::nullopt, std::nullopt, std::nullopt, standin::characterIds("Corvane"))},
      0.5f,
      -12.0f,
      0.52f,
      0.54f,
      3};
  vesk::testing::LogCapture log("SlidingWindowASR");
  manager->configureVocabularyBoosting(vocabulary, ctc,
                                       VocabularyRescorer::Config{true, 3, 1, 2.0f, 0.0f, 0.0f, false});
  EXPECT_TRUE(log.contains("Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
  auto updates = manager->transcriptionUpdates();
  manager->startStreaming();
  streamAll(*manager, audio);
  const std::string text = manager->finish();
  EXPECT_EQ(text, "w5 Corvane w6 w11 w7 Corvane w8 w13");
  // The updates carry the decoded tokens, the text the rescored words.
  const auto seen = drained(*updates);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].text, "w5 Corvane w6");
  EXPECT_EQ(seen[0].tokenIds, (std::vector<int64_t>{5, 20, 6}));
  EXPECT_EQ(seen[1].text, "w11");
}
