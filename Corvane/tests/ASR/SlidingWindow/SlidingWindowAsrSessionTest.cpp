// The session with the batch and end-of-utterance stand-ins already in the model cache
// of a home of the test's own.
#include <gtest/gtest.h>

#include <future>

#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"

using namespace corvane;

namespace {

// Puts the batch bundle into the cache before a test body runs, because the session loads its
// models from there when a stream is first created. The word pieces make token n read as "wn" in
// the transcripts.
class SlidingWindowSessionTest : public corvane::testing::TemporaryHomeTest {
 protected:
  void SetUp() override {
    ModelHub::setOfflineMode(true);  // everything comes from the cache
    standin::writeV3Bundle(AsrModels::defaultCacheDirectory(AsrModelVersion::v3), standin::wordPieces(100));
  }
};

}  // namespace

TEST_F(SlidingWindowSessionTest, OneBundleForEverySource) {
  SlidingWindowAsrSession session;
  auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_());
  auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
  EXPECT_NE(microphone, system);
  EXPECT_EQ(system->source(), AudioSource::system);
  // Two streams were created, but the bundle was loaded once and is shared between them.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SlidingWindowSession", "ASR models loaded successfully"), 1);
  // The same source again: the first recognizer, its configuration kept.
  auto again = session.createStream(AudioSource::system, SlidingWindowAsrConfig::default_());
  EXPECT_EQ(again, system);
  // 0.80 is the streaming preset's threshold. The default preset passed in the second call has
  // 0.85, so this shows that the later configuration was ignored.
  EXPECT_EQ(again->config().confirmationThreshold, 0.80);
  EXPECT_TRUE(vesk::testing::logged("SlidingWindowSession",
                                    "Stream already exists for source: system. Returning existing stream."));
  EXPECT_EQ(session.activeStreams().size(), 2u);

  // The stream takes audio without a startStreaming() call here, since createStream() has already
  // started it. Two seconds are less than a first window, so the word only appears when finish()
  // flushes the rest.
  system->streamAudio(standin::streaming::monoBuffer(standin::audioWith(32000, {{4, 9}})));
  EXPECT_EQ(system->finish(), "w9");

  session.removeStream(AudioSource::system);
  EXPECT_FALSE(session.getStream(AudioSource::system));
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SlidingWindowSession", "Removed stream for source: system"), 1);
  session.removeStream(AudioSource::system);
  // Removing a source that has no stream is harmless and logs nothing, so the count stays at one.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SlidingWindowSession", "Removed stream"), 1);
}

TEST_F(SlidingWindowSessionTest, ARefusedConfigurationStoresNothing) {
  SlidingWindowAsrSession session;
  // 12 s plus 2 s of context on either side is 16 s, over the 15 s limit. The exception must leave
  // no entry behind for the source.
  EXPECT_THROW(session.createStream(AudioSource::microphone, {.chunkSeconds = 12.0}), SlidingWindowAsrError);
  EXPECT_FALSE(session.getStream(AudioSource::microphone));
}

TEST_F(SlidingWindowSessionTest, ConcurrentCreationsForOneSourceGiveOneRecognizer) {
  SlidingWindowAsrSession session;
  std::vector<std::future<std::shared_ptr<SlidingWindowAsrManager>>> creations;
  for (int i = 0; i < 4; ++i) {
    // launch::async gives each call its own thread; with a deferred launch the calls would run one
    // after another inside get(). The futures are declared after the session, so they are
    // destroyed first, and their destructors wait for calls still using it.
    creations.push_back(std::async(std::launch::async, [&session] {
      return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_());
    }));
  }
  std::set<SlidingWindowAsrManager*> made;
  for (auto& creation : creations) made.insert(creation.get().get());
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(session.getStream(AudioSource::microphone).get(), *made.begin());
  // Equal pointers alone would not show that a losing call built a recognizer and threw it away.
  // The single log line does.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SlidingWindowSession", "Creating new stream"), 1);
}

TEST_F(SlidingWindowSessionTest, EnginesBesideStreamsAndCleanup) {
  const auto eouFolder = MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming" /
                         "parakeet-eou-streaming" / "1280ms";
  // Written before createEngine(), which has to find the bundle in the cache as well.
  standin::streaming::writeEouBundle(eouFolder, 8, standin::streaming::bandPieces({64}));
  SlidingWindowAsrSession session;
  auto stream = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_());
  auto engine = session.createEngine(StreamingModelVariant::parakeetEou1280ms, AudioSource::microphone);
  EXPECT_EQ(engine->displayName(), "Parakeet EOU 120M (1280ms)");
  // Streams and engines are kept apart: an engine for the microphone does not replace the
  // microphone's stream.
  EXPECT_TRUE(session.getStream(AudioSource::microphone));
  // An existing engine wins over the requested variant, as with streams. No bundle for the second
  // variant was written here, so the call must return before it tries to load one.
  EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);

  // 20480 samples are 1.28 s at 16 kHz, one full 1280 ms chunk, so a single processing call is
  // enough to yield the word.
  std::vector<float> audio(20480, 0.0f);
  standin::streaming::addTone(audio, 64, 200, 1000);
  engine->appendAudio(*standin::streaming::monoBuffer(audio));
  engine->processBufferedAudio();
  EXPECT_EQ(engine->getPartialTranscript(), "w64");

  // Taken before cleanup() so that its end can be observed. The test's own pointers keep the
  // recognizer and the engine alive after the session has let go of them.
  auto updates = stream->transcriptionUpdates();
  session.cleanup();
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_FALSE(session.getEngine(AudioSource::microphone));
  // The recognizer was cancelled, the engine reset.
  EXPECT_FALSE(updates->next());
  EXPECT_EQ(engine->getPartialTranscript(), "");
  EXPECT_TRUE(vesk::testing::logged("SlidingWindowSession", "Cancelled stream for source: microphone"));
  EXPECT_TRUE(vesk::testing::logged("SlidingWindowSession", "Reset engine for source: microphone"));
  // Usable again: the models load anew.
  session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::default_());
  // The second load shows that cleanup() dropped the shared bundle too, not just the streams and
  // engines.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("SlidingWindowSession", "ASR models loaded successfully"), 2);
}
