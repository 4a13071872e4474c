#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSession.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsStandInStore.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsSynthesisTestSupport.hpp"
#include "platform/net/Cancellation.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using namespace standin;
using namespace pockettest;
using PocketTtsSynthesizer::StoreContents;

// Frames keep their stream order, so the result can be compared element by element with the
// expected speech of one text.
std::vector<SpokenFrame> heardIn(const std::vector<AudioFrame>& frames, int utterance) {
  std::vector<AudioFrame> selected;
  for (const AudioFrame& frame : frames)
    if (frame.utteranceIndex == utterance) selected.push_back(frame);
  return heard(selected);
}

// The store's models and a snapshot voice must have the same number of layers, so the tests take
// both from here.
int layersOf(PocketTtsModelPlacement placement) { return placement == PocketTtsModelPlacement::aneState ? 6 : 2; }

class PocketTtsSessionBackEnds : public ::testing::TestWithParam<PocketTtsModelPlacement> {
 protected:
  // Must be declared before `store`, whose initializer writes the models into this folder. It is
  // also destroyed after the store.
  vesk::testing::TempDir dir;
  StoreContents store = standInStore(dir.path(), GetParam(), layersOf(GetParam()));
};

TEST_P(PocketTtsSessionBackEnds, SpeaksTextAfterTextOnOneDecoderStream) {
  // Capturing starts before the session exists, so the snapshot line counted at the end can't be
  // missed.
  vesk::testing::LogCapture log("PocketTtsSession");
  const auto session =
      PocketTtsSynthesizer::makeSession(store, standInSnapshotVoice(2, layersOf(GetParam())), 0.7f, 3, english);
  const std::string first = "Good morning to you all.", second = "How are you? I am fine, thank you.";
  session->enqueue(first);
  session->enqueue(" \n ");  // nothing to say: no utterance
  session->enqueue(second);
  // Closes the input. Without it, readAll would go on waiting for more text after the last frame.
  session->finish();
  session->enqueue("Too late.");  // the input is closed
  const auto frames = readAll(session->frames());

  EXPECT_EQ(heardIn(frames, 0), expectedSpeech(first, *store.constantsBundle));
  EXPECT_EQ(heardIn(frames, 1), expectedSpeech(second, *store.constantsBundle));
  // The two utterances account for every frame, so neither the blank text nor the late one was
  // spoken, and the blank one used up no index.
  EXPECT_EQ(heardIn(frames, 0).size() + heardIn(frames, 1).size(), frames.size());
  // The counter must run on across the utterance boundary: frame 0 has the start value, frame 1
  // the start plus 1, and so on. A decoder stream restarted for the second text would fall back to
  // the start value. The voice reading must be 6 throughout, so the second text is spoken with the
  // same conditioning.
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const StandInFrame said = readStandInFrame(frames[index].samples);
    EXPECT_NEAR(said.voice, 3 * 2, 0.01);
    EXPECT_EQ(said.counter, standInMimiCounterStart + static_cast<int>(index));
  }
  if (GetParam() == PocketTtsModelPlacement::aneState) {
    EXPECT_EQ(vesk::testing::countLinesStartingWith("PocketTtsSession", "Session state voice snapshot ready"), 1);
  }
}

TEST_P(PocketTtsSessionBackEnds, TheSameSeedRepeatsTheAudio) {
  const PocketTtsVoiceData voice = standInClonedVoice(4, 2);
  // Each call makes a new session from the same store and voice, so the seed is the only thing
  // that differs between the runs.
  const auto speak = [&](std::optional<std::uint64_t> seed) {
    const auto session = PocketTtsSynthesizer::makeSession(store, voice, 0.7f, seed, english);
    session->enqueue("One more sentence to say.");
    session->finish();
    return joinedSamples(readAll(session->frames()));
  };
  const std::vector<float> seeded = speak(11);
  // Exact float equality is meant: an equal seed must give equal samples, not just close ones.
  EXPECT_EQ(speak(11), seeded);
  EXPECT_NE(speak(12), seeded);
  EXPECT_NEAR(readStandInFrame(seeded).voice, 2 * 4, 0.01);  // the prompt frames after a zero bos-before-voice
}

TEST_P(PocketTtsSessionBackEnds, CancelStopsAfterTheCurrentStep) {
  const auto session =
      PocketTtsSynthesizer::makeSession(store, standInSnapshotVoice(1, layersOf(GetParam())), 0.7f, 1, english);
  // The stream is taken before the cancel, and one frame is read first so that generation is known
  // to be running when cancel is called.
  PocketTtsFrameStream frames = session->frames();
  session->enqueue("This is a fairly long sentence that takes a good number of frames to speak aloud.");
  ASSERT_TRUE(frames.next());
  session->cancel();
  int rest = 0;
  while (frames.next()) ++rest;  // ends without an error
  // A loose bound, since frames made before the cancel took effect may still be delivered.
  EXPECT_LT(rest, 60);
  session->enqueue("Ignored.");
  EXPECT_FALSE(frames.next());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, PocketTtsSessionBackEnds,
                         ::testing::Values(PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState));

TEST(PocketTtsSession, AReaderCancelledWhileWaitingEndsTheSession) {
  vesk::testing::TempDir dir;
  const StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  const auto session = PocketTtsSynthesizer::makeSession(store, standInSnapshotVoice(1, 2), 0.7f, 1, english);
  PocketTtsFrameStream frames = session->frames();
  platform::net::CancellationToken token;
  // The scope ties the token to this thread only. The cancel below may come before or after the
  // reader starts to wait, and `next` must return false in both cases.
  std::thread reader([&] {
    const platform::net::CancellationScope scope(token);
    EXPECT_FALSE(frames.next());  // waits: nothing was queued
  });
  token.cancel();
  reader.join();
  // The reader's cancellation has to end the whole session and not just that one read, so later
  // text brings no frames.
  session->enqueue("Dropped.");
  session->cancel();  // returns: the generation thread has ended
  EXPECT_FALSE(frames.next());
}

TEST(PocketTtsSession, SeveralThreadsCancelAtOnceAndEachReturnsOnceGenerationHasStopped) {
  vesk::testing::TempDir dir;
  const StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  vesk::testing::LogCapture log("PocketTtsSession");
  const auto session = PocketTtsSynthesizer::makeSession(store, standInSnapshotVoice(1, 2), 0.7f, 1, english);
  PocketTtsFrameStream frames = session->frames();
  // Twenty long texts keep generation busy, so that the cancelling threads meet a session still at
  // work.
  for (int text = 0; text < 20; ++text)
    session->enqueue("This is a fairly long sentence that takes a good number of frames to speak aloud.");
  ASSERT_TRUE(frames.next());

  constexpr int cancellers = 8;
  // Releases all eight threads together so that their cancel calls overlap.
  std::latch ready(cancellers);
  // Sized in advance with one slot per thread, so the threads write without a lock and nothing is
  // reallocated under them.
  std::vector<long> chunksSeen(cancellers);
  std::vector<std::thread> threads;
  for (int i = 0; i < cancellers; ++i)
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      session->cancel();
      chunksSeen[static_cast<std::size_t>(i)] =
          vesk::testing::countLinesStartingWith("PocketTtsSession", "Session chunk ");
    });
  for (std::thread& thread : threads) thread.join();
  // Generation had stopped when each call returned: nothing was logged after the first.
  const long chunksAtEnd = vesk::testing::countLinesStartingWith("PocketTtsSession", "Session chunk ");
  // If a call had returned too early, its count would be short: 3 chunks seen against 4 at the end
  // fails.
  for (const long seen : chunksSeen) EXPECT_EQ(seen, chunksAtEnd);
  int rest = 0;
  while (frames.next()) ++rest;  // ends without an error
  EXPECT_LT(rest, 60 * 20);
  session->cancel();  // once more, with nothing left to wait for
}

TEST(PocketTtsSession, ALetGoSessionSpeaksWhatWasQueuedAndEnds) {
  vesk::testing::TempDir dir;
  const StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::ane);
  // Declared outside the block so that the stream outlives the test's only handle on the session.
  PocketTtsFrameStream frames;
  {
    const auto session = PocketTtsSynthesizer::makeSession(store, standInSnapshotVoice(1, 2), 0.7f, 1, english);
    frames = session->frames();
    // Leaving the block must count as closing the input: the queued text is still spoken in full
    // and the stream then ends by itself.
    session->enqueue("Last words.");
  }  // never finished nor cancelled
  EXPECT_EQ(heard(readAll(frames)), expectedSpeech("Last words.", *store.constantsBundle));
}

TEST(PocketTtsSession, FinishWithNothingQueuedEndsAtOnce) {
  vesk::testing::TempDir dir;
  const StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  const auto session = PocketTtsSynthesizer::makeSession(store, standInSnapshotVoice(1, 2), 0.7f, 1, english);
  session->finish();
  EXPECT_FALSE(session->frames().next());
}

TEST(PocketTtsSession, AClonedVoiceNeedsAWholeBosBeforeVoiceVector) {
  vesk::testing::TempDir dir;
  StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::gpu);
  // Gives the error text, or "no error" when the session could be made. An exception of another
  // type escapes and fails the test.
  const auto messageOf = [&](const StoreContents& contents, const PocketTtsVoiceData& voice) -> std::string {
    try {
      PocketTtsSynthesizer::makeSession(contents, voice, 0.7f, 1, english);
    } catch (const PocketTTSError& error) {
      return error.what();
    }
    return "no error";
  };
  // A copy, so that the store's first bundle stays as it was. The store then shares this copy, and
  // later changes through `constants` reach it without another assignment.
  auto constants = std::make_shared<PocketTtsConstantsBundle>(*store.constantsBundle);
  constants->bosBeforeVoice.reset();
  store.constantsBundle = constants;
  EXPECT_EQ(messageOf(store, standInClonedVoice(1)),
            "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
            "language pack to get constants_bin/bos_before_voice.bin (added in the Corvane #592 fix).");
  EXPECT_EQ(messageOf(store, standInSnapshotVoice(1, 2)), "no error");  // a snapshot needs none
  PocketTtsVoiceData silent;  // no snapshot and no prompt: nothing to condition
  EXPECT_EQ(messageOf(store, silent), "no error");
  // One float short, which shows that the length is checked and not just the vector's presence.
  constants->bosBeforeVoice = std::vector<float>(1023, 0.0f);
  EXPECT_EQ(messageOf(store, standInClonedVoice(1)),
            "Processing failed: bos_before_voice has 1023 floats, expected 1024");
  // Made whole again so that the next check gets as far as the prompt. Two prompt frames of 1024
  // floats need 2048, and 1500 ends inside the second.
  constants->bosBeforeVoice = std::vector<float>(1024, 0.0f);
  PocketTtsVoiceData shortPrompt = standInClonedVoice(1, 2);
  shortPrompt.audioPrompt.resize(1500);
  EXPECT_EQ(messageOf(store, shortPrompt), "Processing failed: voice prompt has 1500 floats, expected 2048");
}

TEST(PocketTtsSession, TheStatefulBackEndReportsAMissingBosBeforeVoiceThroughItsFrames) {
  vesk::testing::TempDir dir;
  StoreContents store = standInStore(dir.path(), PocketTtsModelPlacement::aneState, 6);
  auto constants = std::make_shared<PocketTtsConstantsBundle>(*store.constantsBundle);
  constants->bosBeforeVoice.reset();
  store.constantsBundle = constants;
  // Here makeSession itself must succeed. It stands outside the try block, so an error thrown this
  // early would fail the test; the expected one comes from reading the first frame.
  const auto session = PocketTtsSynthesizer::makeSession(store, standInClonedVoice(1), 0.7f, 1, english);
  session->enqueue("Hello.");
  try {
    session->frames().next();
    FAIL();
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Processing failed: PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the "
              "language pack (Corvane #592 fix).");
  }
}

}  // namespace
}  // namespace corvane
